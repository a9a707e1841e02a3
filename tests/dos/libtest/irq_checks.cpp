// irq_save_disable and irq_restore on the processor: the interrupt flag off
// and back, nested, and the frame timer's IRQ 0 really held off meanwhile.
#include "tests/dos/libtest/libtest.h"
#include "vorn/pc/pc.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/services.h"

void run_irq_checks(void) {
    int on0 = interrupts_enabled();
    library_init();
    frame_wait(1);
    uint32_t outer = irq_save_disable();
    int off1 = !interrupts_enabled();
    uint32_t ticks0 = frame_ticks;
    // Two retraces, and one more nested: the PIT (13.8 ms) has asked for
    // IRQ 0 at least twice meanwhile. (Shorter than the 54.9 ms the clock
    // can go without a sample.)
    retrace_start_wait();
    retrace_start_wait();
    uint32_t inner = irq_save_disable();
    int off2 = !interrupts_enabled();
    retrace_start_wait();
    irq_restore(inner);
    int off3 = !interrupts_enabled();
    uint32_t ticks1 = frame_ticks;
    irq_restore(outer);
    int on4 = interrupts_enabled();
    // The request held at the interrupt controller is taken at once.
    uint32_t start = clock_now();
    while (frame_ticks == ticks1 && clock_now() - start < 5 * kClockPerMs) {}
    uint32_t ticks2 = frame_ticks;
    services_stop();
    check("irq flag", on0 && off1 && off2 && off3 && on4,
          "on at start %d, off after save %d, off nested %d, off after inner restore %d, "
          "on after outer restore %d", on0, off1, off2, off3, on4);
    check("irq saved flags", (outer & 0x200) && !(inner & 0x200),
          "outer %08x (IF set), inner %08x (IF clear)", (unsigned)outer, (unsigned)inner);
    check("irq held off", ticks1 == ticks0 && ticks2 == ticks1 + 1,
          "%u ticks in three frames with interrupts off, %u at once after the restore",
          (unsigned)(ticks1 - ticks0), (unsigned)(ticks2 - ticks1));
}
