// The BIOS time of day kept while the program owns IRQ 0: the BIOS tick
// count stands still while the BIOS handler does not run, so the time that
// passed is added to it as clocks of the 1193182 Hz timer input, 65536 to a
// tick. Whoever loads channel 0 says so in timer_period, in memory only, so
// that each period is booked at the length it really had.
#pragma once

#include <stdint.h>

extern "C" {
// The count channel 0 runs at since it was last loaded: 65536 (the BIOS's
// standard rate) until the program's first load and after each load of the
// standard rate, else the frame timer's or the stopwatch's divisor.
extern volatile uint32_t timer_period;

// The clocks not yet worth a whole BIOS tick cleared; the standard rate.
void bios_clock_init(void);
// Adds `periods` timer periods of `clocks_each` clocks each to the BIOS
// tick count at 0040:006Ch, past midnight as the BIOS does it:
// the count starts the day again and the flag at 0040:0070h is set.
void bios_clock_advance(uint32_t periods, uint32_t clocks_each);
// Before the frame timer is installed: the display's frame measured in
// clocks between two retrace starts (0 when there is no retrace, or a frame
// outside 40 to 200 Hz).
void bios_clock_measure_frame(void);
// After the measure: the retrace starts to let pass before the frame timer
// is installed, when the tick of the period in progress would otherwise come
// in the install's frame (its handler in place, its first load still to
// come), so that the BIOS takes that tick itself; 0 when the tick comes well
// after that frame, or no frame was measured.
uint32_t bios_clock_retraces_before_install(void);
uint32_t bios_clock_frame(void);
// The clocks held below a whole tick.
uint32_t bios_clock_held(void);
// A timer interrupt the frame timer took, which reloads channel 0 at the
// next retrace when `waits_for_retrace`: the period that ended, from the
// last load to that reload. A period loaded at a retrace start comes to a
// whole number of frames; one of the standard rate (after the stopwatch)
// to 65536 clocks and half a frame on average; without the wait, or a
// measured frame, to timer_period.
void bios_clock_period_ended(uint8_t waits_for_retrace);
// Half a frame: what a stretch of a frame no interrupt ended comes to on
// average.
void bios_clock_part_frame(void);
// Just before the program's first load of channel 0: the part of the
// period in progress (the BIOS's, or the frame timer's should an interrupt
// already have reached it) is added, from channel 0's status and count read
// back together.
void bios_clock_take_over(void);
// Just before the standard rate is loaded again at the hand-back, with
// interrupts off until that load: adds the part of the period in progress
// and books the time held in whole ticks, the one in progress included when
// a fair part of it has passed. Returns the clocks by which that tick is
// still short (0 when none was booked ahead).
uint32_t bios_clock_hand_back(void);
// After that load, with the BIOS's handler back and interrupts on: waits
// out the clocks the booked tick is short by, then loads the standard rate
// once more, so that the BIOS's next tick, a full period later, falls where
// it would have fallen had the BIOS counted all along.
void bios_clock_realign(uint32_t short_of_tick);
}
