// TEMPORARY build scaffold while the modules are written in parallel: weak
// definitions that the real modules override. Removed before landing.
#include "app/entry.h"
#include "app/decimal.h"
#include "app/report.h"
#include "app/stopwatch.h"
#include "app/kernels.h"
#include "app/measurement.h"
#include "app/settings.h"
#include "vorn/display/screen.h"
#include "vorn/display/memops.h"
#include "vorn/display/vesa.h"
#include "vorn/display/unchained.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "vorn/services/services.h"
#include <stdlib.h>

// The linker takes a strong definition of the same name over a weak one without a duplicate-symbol
// error, so a real module replaces its stub just by being linked in.
#define W __attribute__((weak))
extern "C" {
W double cpu_mhz = 66.67;
W int32_t test_mode = 0x13;
W uint8_t measure_enabled = 1;
W RunResultsRecord RunResults;
W int memgauge_main(int, char**) { return 0; }
W int print_read_report(void) { return 0; }
W int print_write_report(void) { return 0; }
W volatile uint32_t stopwatch_ticks;
W void stopwatch_start(void) {}
// Gives 0 whatever stopwatch_ticks holds, since the stubs around it keep no time.
W uint32_t stopwatch_stop(void) { return 0; }
W void stopwatch_isr(void) {}
W void write_main_memory(void) {}
W void read_main_memory(void) {}
W void write_video_memory(void) {}
W void read_video_memory(void) {}
W void set_test_mode(void) {}
W void run_measurement(void) {}
W ScreenInfoRecord ScreenInfo;
W volatile uint8_t text_mode_active = 1;
W void blank_palette(void) {}
W void set_text_mode(void) {}
W void set_mode_13h(void) {}
W void set_colour0(uint32_t) {}
W void clear_screen(uint32_t) {}
W void block_copy(void*, const void*, uint32_t) {}
W void block_fill(void*, uint8_t, uint32_t) {}
// The 0 comes back with both output pointers untouched, so a caller must not read them after it.
W uint8_t vesa_detect(uint16_t*, uint16_t*) { return 0; }
W uint8_t vesa_set_mode(uint16_t) { return 0; }
W void vesa_set_bank(void) {}
W void frame_timer_install(uint16_t) {}
W void frame_timer_remove(void) {}
W void frame_timer_handler(void) {}
W void keyboard_install(void) {}
W void keyboard_remove(void) {}
W void keyboard_handler(void) {}
W void key_translate(void) {}
W void key_flush(void) {}
W volatile uint8_t escape_flag;
W volatile uint8_t services_active;
W void services_start(uint16_t) {}
W void services_stop(void) {}
W void code_alias_create(void) {}
// Ends the process instead of returning, so code after a call to it is not reached even with the
// stub.
W void error_exit(const char*) { abort(); }
W const char* app_exit_message(void) { return 0; }
// As a count for a 1193182 Hz timer, 16500 makes a period of about 13.83 ms, or 72.3 Hz.
W uint32_t app_timer_divisor(void) { return 16500; }
}
