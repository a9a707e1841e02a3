// The 70 Hz tick stopwatch on vector 8.
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

extern "C" {
extern volatile uint32_t stopwatch_ticks;
extern SavedVector stopwatch_saved_vector;

// Returns 1 once counting; 0 when the display gave no retrace to start on,
// and then vector 8 and the PIT are already given back as stopwatch_stop
// leaves them.
uint8_t stopwatch_start(void);
uint32_t stopwatch_stop(void);
// The entry vector 8 holds while counting: one increment of stopwatch_ticks
// and the end of interrupt, nothing else.
void stopwatch_entry(void);
}
