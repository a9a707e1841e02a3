// The frame timer: PIT channel 0 re-armed at the start of every vertical
// retrace, so that IRQ 0 comes once per displayed frame.
#include "vorn/services/frame_timer.h"
#include "vorn/services/bios_clock.h"
#include "vorn/display/retrace.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/ports.h"

namespace {

const uint8_t kTimerVector = 8;

}  // namespace

PC_INTERRUPT_ENTRY(frame_timer_entry, frame_timer_handler);

extern "C" {

uint16_t frame_divisor = 0;
volatile uint32_t frame_wait_ticks = 0;
volatile uint32_t frame_ticks = 0;
SavedVector saved_timer_vector = {0, 0};
volatile uint8_t frame_retrace_missing = 0;

void frame_timer_init(void) {
    frame_divisor = 0;
    frame_wait_ticks = 0;
    frame_ticks = 0;
    saved_timer_vector.selector = 0;
    saved_timer_vector.offset = 0;
    frame_retrace_missing = 0;
}

uint8_t frame_timer_install(uint16_t divisor) {
    // The divisor is in place before the handler can run and read it.
    frame_divisor = divisor;
    frame_retrace_missing = 0;
    dpmi_get_vector(kTimerVector, &saved_timer_vector);
    dpmi_set_vector(kTimerVector, code_selector(), isr_offset(frame_timer_entry));
    // Wait for an edge, not the level: the first period starts exactly at
    // the beginning of a retrace.
    if (!wait_vertical_retrace_start()) {
        frame_timer_remove();
        return 0;
    }
    // The part of the period in progress would be lost with the load;
    // interrupts off from its reading to the load, so that no tick falls
    // between them and is booked twice.
    uint32_t saved = irq_save_disable();
    bios_clock_take_over();
    pit_load_channel0(frame_divisor);
    timer_period = frame_divisor;
    irq_restore(saved);
    return 1;
}

void frame_timer_remove(void) {
    dpmi_set_vector(kTimerVector, saved_timer_vector.selector, saved_timer_vector.offset);
    pit_load_channel0(0);  // 65536: the standard 18.2 Hz tick
    timer_period = 65536;
}

void frame_timer_handler(void) {
    frame_wait_ticks++;
    frame_ticks++;
    // The BIOS misses this tick: the period that ends goes to its count,
    // with the wait for the retrace below that ends it.
    bios_clock_period_ended(frame_retrace_missing == 0);
    // The period is a little shorter than a frame: stretch it to the
    // retrace. A retrace already under way counts, so no frame is skipped.
    if (!frame_retrace_missing && !wait_vertical_retrace()) frame_retrace_missing = 1;
    pit_load_channel0(frame_divisor);
    timer_period = frame_divisor;
    pic_end_of_interrupt();
}

void frame_wait(uint32_t n) {
    // 0 would mean "wait for 2^32 - 1 ticks first"; take it as the
    // shortest wait instead.
    if (n == 0) n = 1;
    while (frame_wait_ticks < n - 1) wait_hint();
    frame_wait_ticks = 0;
    while (frame_wait_ticks == 0) wait_hint();
    frame_wait_ticks = 0;
}

uint16_t frame_ticks_get(void) {
    return static_cast<uint16_t>(frame_ticks);
}

void frame_ticks_reset(void) {
    frame_ticks = 0;
}

}  // extern "C"
