// Waits on input status 1 (port 0x3DA), each with a bound: a display whose
// status bits never change (a monochrome adapter, an undecoded port, a card
// without retrace) cannot hold the program for ever.
#pragma once

#include <stdint.h>

extern "C" {

// Returns 1 once (status & mask) == want, or 0 when that has not happened
// within the bound (a few frames, timed by PIT channel 0).
uint8_t wait_input_status(uint8_t mask, uint8_t want);

// Returns 1 while the vertical retrace is on: at once if it already is.
uint8_t wait_vertical_retrace(void);

// Returns 1 at the start of a vertical retrace: a retrace in progress is
// waited out first.
uint8_t wait_vertical_retrace_start(void);

}
