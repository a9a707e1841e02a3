// The BIOS time of day kept while the program owns IRQ 0: the BIOS tick
// count stands still while the BIOS handler does not run, so the time that
// passed is added to it as the timer input's periods.
#pragma once

#include <stdint.h>

extern "C" {
// The timer input's clocks not yet worth a whole BIOS tick, cleared.
void bios_clock_init(void);
// Adds `periods` timer periods of `clocks_each` clocks of the 1193182 Hz
// timer input (a PIT divisor: at most 65536) to the BIOS tick count at
// 0040:006Ch (65536 clocks to a tick), past midnight as the BIOS does it:
// the count starts the day again and the flag at 0040:0070h is set.
void bios_clock_advance(uint32_t periods, uint32_t clocks_each);
}
