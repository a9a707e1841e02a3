// Service start and stop, and the library's exits.
#pragma once

#include <stdint.h>

extern "C" {
extern volatile uint8_t services_active;
extern uint16_t code_alias_selector;
// The text of the error exit for a display without a vertical retrace.
extern const char no_retrace_message[];

// Returns 1 when the services run; 0 when the frame timer found no
// retrace, and then nothing is installed.
// services_active and the code alias as at program start, with the frame
// timer, the keyboard handler and the key queue (nothing installed).
void services_init(void);
uint8_t services_start(uint16_t divisor);
void services_stop(void);
void code_alias_create(void);
void library_init(void);
[[noreturn]] void library_exit(void);
[[noreturn]] void fatal_error_exit(void);
[[noreturn]] void file_load_error(const char* name);
[[noreturn]] void file_write_error(const char* name);

// Hooks the application supplies.
const char* app_exit_message(void);
uint32_t app_timer_divisor(void);
}

// The general error exit, the application's own (stops the services,
// restores text mode when needed, prints the message verbatim, status 1).
extern "C" [[noreturn]] void error_exit(const char* message);
