// The 70 Hz tick stopwatch. It borrows vector 8 for one timed workload,
// starts PIT channel 0 at divisor 17045 at the start of a vertical retrace
// and counts every timer interrupt until it gives the vector back.
#include "app/stopwatch.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/isr.h"

extern "C" {

volatile uint32_t stopwatch_ticks = 0;
SavedVector stopwatch_saved_vector = {0, 0};

// Interrupts stay enabled throughout: an interrupt that arrives after the
// install, even at the old rate during the retrace wait, is counted.
void stopwatch_start(void) {
    stopwatch_ticks = 0;
    dpmi_get_vector(8, &stopwatch_saved_vector);
    uint16_t selector = code_selector();
    uint32_t offset = isr_offset(stopwatch_entry);
    dpmi_set_vector(8, selector, offset);
    while (inb(0x3DA) & 0x08) {  // end of a retrace in progress
        wait_hint();
    }
    while (!(inb(0x3DA) & 0x08)) {  // start of the next one
        wait_hint();
    }
    outb(0x43, 0x34);  // channel 0, low then high byte, mode 2, binary
    outb(0x40, 0x95);  // 17045 = 0x4295: 70.0019 Hz
    outb(0x40, 0x42);
}

uint32_t stopwatch_stop(void) {
    // Once the previous handler is back the count cannot change any more.
    dpmi_set_vector(8, stopwatch_saved_vector.selector, stopwatch_saved_vector.offset);
    outb(0x43, 0x34);  // standard rate: count 0 means 65536
    outb(0x40, 0x00);
    outb(0x40, 0x00);
    return stopwatch_ticks;
}

// Runs with interrupts disabled. The increment is one read-modify-write
// instruction on the 32-bit count; no chaining, no PIT access.
void stopwatch_isr(void) {
    asm volatile("incl %0" : "+m"(*const_cast<uint32_t*>(&stopwatch_ticks)) : : "cc");
    outb(0x20, 0x20);
}

}
