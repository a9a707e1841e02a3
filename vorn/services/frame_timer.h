// The retrace-locked frame timer on vector 8.
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

extern "C" {
extern uint16_t frame_divisor;
extern volatile uint32_t frame_wait_ticks;
extern volatile uint32_t frame_ticks;
extern SavedVector saved_timer_vector;
// Set by the handler when a retrace wait ran out: from then on it re-arms
// the PIT without waiting, so a display that lost its retrace cannot hold
// interrupts off for long at every tick. Cleared by each install.
extern volatile uint8_t frame_retrace_missing;

// Returns 1 when installed; 0 when the display gave no retrace to start on,
// and then the frame timer has already removed itself again.
// The frame timer's variables as at program start (not installed).
void frame_timer_init(void);
uint8_t frame_timer_install(uint16_t divisor);
void frame_timer_remove(void);
void frame_timer_handler(void);  // body of the IRQ 0 handler
void frame_timer_entry(void);    // its entry, what vector 8 holds
void frame_wait(uint32_t n);
uint16_t frame_ticks_get(void);
void frame_ticks_reset(void);
}
