// The 70 Hz tick stopwatch. It borrows vector 8 for one timed workload,
// starts PIT channel 0 at divisor 17045 at the start of a vertical retrace
// and counts every timer interrupt until it gives the vector back.
#include "app/stopwatch.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/ports.h"
#include "vorn/display/retrace.h"
#include "vorn/services/bios_clock.h"

namespace {

// 1193182 Hz / 17045 = 70.0019 Hz, one tick every 14.2853 ms.
const uint16_t kStopwatchDivisor = 17045;
// Count 0: 65536, the standard rate the stop leaves.
const uint32_t kStandardPeriod = 65536;

// The last load of the PIT was this stopwatch's stop.
bool stopped_last = false;
// The timer interrupt, IRQ 0, on the vector the BIOS gives it.
const uint8_t kTimerVector = 8;

}  // namespace

extern "C" {

volatile uint32_t stopwatch_ticks = 0;
SavedVector stopwatch_saved_vector = {0, 0};

// Interrupts stay enabled throughout: an interrupt that arrives after the
// install, even at the old rate during the retrace wait, is counted.
uint8_t stopwatch_start(void) {
    stopwatch_ticks = 0;
    dpmi_get_vector(kTimerVector, &stopwatch_saved_vector);
    uint16_t selector = code_selector();
    uint32_t offset = isr_offset(stopwatch_entry);
    dpmi_set_vector(kTimerVector, selector, offset);
    if (!wait_vertical_retrace_start()) {
        stopwatch_stop();
        return 0;
    }
    // Started after a stop with no timer interrupt since, the PIT ran at
    // the standard rate from the stop's load to this one: a part of a frame
    // that no interrupt ended, booked at its expected half.
    if (stopped_last && timer_period == kStandardPeriod) bios_clock_part_frame();
    stopped_last = false;
    pit_load_channel0(kStopwatchDivisor);
    timer_period = kStopwatchDivisor;
    return 1;
}

uint32_t stopwatch_stop(void) {
    // Once the previous handler is back the count cannot change any more.
    dpmi_set_vector(kTimerVector, stopwatch_saved_vector.selector, stopwatch_saved_vector.offset);
    pit_load_channel0(0);  // the standard rate: count 0 means 65536
    // The BIOS missed the ticks counted here: their time goes to its count,
    // with the period cut short by the stop at its expected half.
    bios_clock_advance(stopwatch_ticks, kStopwatchDivisor);
    if (timer_period == kStopwatchDivisor) bios_clock_advance(1, kStopwatchDivisor / 2);
    timer_period = kStandardPeriod;
    stopped_last = true;
    return stopwatch_ticks;
}

}

// Runs with interrupts disabled. Its time falls inside every measurement:
// one read-modify-write instruction on the 32-bit count, the end of
// interrupt, no chaining, no PIT access.
PC_COUNTING_ENTRY(stopwatch_entry, stopwatch_ticks);
