// The frame timer on the PC: waits and the frame counter measured against
// the retrace and the time-stamp counter, the PIT as each tick leaves it,
// and the machine after the services stop.
#include "tests/dos/libtest/libtest.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "vorn/services/bios_clock.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "vorn/services/services.h"

namespace {

const uint16_t kDivisor = 16500;

uint16_t pit_channel0_latched(void) {
    outb(0x43, 0x00);
    uint8_t low = inb(0x40);
    uint8_t high = inb(0x40);
    return (uint16_t)(low | (high << 8));
}

// Channel 0's status byte by the read-back command: bits 0-5 are the
// control word it was programmed with.
uint8_t pit_channel0_status(void) {
    outb(0x43, 0xE2);
    return inb(0x40);
}

// The highest count channel 0 shows within `ms` milliseconds.
uint32_t pit_channel0_highest(uint32_t ms) {
    uint32_t start = clock_now();
    uint32_t highest = 0;
    while (clock_now() - start < ms * kClockPerMs) {
        uint16_t c = pit_channel0_latched();
        if (c > highest) highest = c;
    }
    return highest;
}

// Clock counts in hundredths of `period`.
uint32_t in_periods(uint32_t elapsed, uint32_t period) {
    return period ? elapsed * 100 / period : 0;
}

// Within a quarter frame, and 0.5 % for the error of the measured period.
int about(uint32_t took, uint32_t frames) {
    uint32_t want = frames * 100;
    uint32_t margin = 25 + frames / 2;
    return took + margin >= want && took <= want + margin;
}

// frame_wait(n) after `passed` ticks since the previous return: how many
// frames it takes, the retrace bit and the PIT count just after it.
void check_wait(const char* mode, uint32_t period, uint32_t passed, uint32_t n, uint32_t frames) {
    frame_wait(1);
    uint16_t start = frame_ticks_get();
    while ((uint16_t)(frame_ticks_get() - start) < passed) {}
    uint32_t t0 = clock_now();
    frame_wait(n);
    uint32_t t1 = clock_now();
    uint8_t status = inb(0x3DA);
    uint16_t count = pit_channel0_latched();
    uint32_t took = in_periods(t1 - t0, period);
    // Just after the tick: the retrace has begun and the handler has just
    // restarted the PIT at the full divisor.
    int ok = about(took, frames) && (status & 0x08) &&
             count <= kDivisor && count + 700 >= kDivisor;
    char name[48];
    snprintf(name, sizeof name, "%s wait %u after %u", mode, (unsigned)n, (unsigned)passed);
    check(name, ok, "%u.%02u frames (want %u), 3DA %02x, PIT %u", (unsigned)(took / 100),
          (unsigned)(took % 100), (unsigned)frames, status, count);
}

// The BIOS count with the clocks the program holds below a tick, in clocks,
// read with no tick between the two.
uint64_t bios_clocks(void) {
    uint32_t saved = irq_save_disable();
    uint64_t clocks = (uint64_t)bios_ticks() * 65536 + bios_clock_held();
    irq_restore(saved);
    return clocks;
}

int same_vector(const SavedVector& a, const SavedVector& b) {
    return a.offset == b.offset && a.selector == b.selector;
}

}  // namespace

void run_timer_checks(void) {
    // Channel 0 at 65536 drives the BIOS tick from the clock channel 2
    // counts: 655360 counts; the RTC gives 562.4 in the same 549.25 ms.
    uint32_t pit, rtc;
    clock_per_ten_bios_ticks(&pit, &rtc);
    check("clock", pit >= 655360 - 2000 && pit <= 655360 + 2000 && rtc >= 556 && rtc <= 569,
          "%u PIT channel 2 counts (want 655360) and %u RTC interrupts (want 562) in 10 BIOS ticks",
          (unsigned)pit, (unsigned)rtc);
    uint32_t period = retrace_period(70);
    uint32_t hz = centihertz(period);
    check("text refresh", hz >= 6900 && hz <= 7120, "%u.%02u Hz", (unsigned)(hz / 100),
          (unsigned)(hz % 100));

    SavedVector timer0, keyboard0, timer1, keyboard1;
    dpmi_get_vector(8, &timer0);
    dpmi_get_vector(9, &keyboard0);
    library_init();
    // The install starts the PIT at the start of a retrace: just now.
    uint16_t count = pit_channel0_latched();
    uint8_t status = inb(0x3DA);
    dpmi_get_vector(8, &timer1);
    dpmi_get_vector(9, &keyboard1);
    check("services start",
          services_active == 1 && timer1.selector == code_selector() &&
              timer1.offset == isr_offset(frame_timer_entry) &&
              keyboard1.selector == code_selector() &&
              keyboard1.offset == isr_offset(keyboard_entry) && code_alias_selector != 0 &&
              count <= kDivisor && count + 700 >= kDivisor && (status & 0x08),
          "active %u, vector 8 %04x:%08x, vector 9 %04x:%08x, alias %04x, then PIT %u, 3DA %02x",
          services_active, timer1.selector, (unsigned)timer1.offset, keyboard1.selector,
          (unsigned)keyboard1.offset, code_alias_selector, count, status);

    static const struct { uint32_t passed, n, frames; } waits[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {1, 3, 2}, {2, 3, 1}, {4, 3, 1}, {0, 10, 10}, {0, 70, 70},
    };
    uint64_t bios_before = bios_clocks();
    uint32_t frames_before = frame_ticks;
    for (const auto& w : waits) check_wait("text", period, w.passed, w.n, w.frames);
    // The handler does not chain to the BIOS's: instead it adds the period
    // that ended to the BIOS count at each tick, and every period here was
    // stretched to the retrace: a frame as measured above, within its 0.5 %.
    uint32_t booked = (uint32_t)(bios_clocks() - bios_before);
    uint32_t frames = frame_ticks - frames_before;
    uint32_t owed = frames * period;
    check("BIOS tick while the timer runs", booked + owed / 200 >= owed && booked <= owed + owed / 200,
          "%u clocks (%u ticks) booked over %u frames of %u (want %u)",
          (unsigned)booked, (unsigned)(booked / 65536), (unsigned)frames, (unsigned)period,
          (unsigned)owed);

    frame_wait(1);
    frame_ticks_reset();
    uint16_t zero = frame_ticks_get();
    uint32_t t0 = clock_now();
    frame_wait(20);
    uint32_t took = in_periods(clock_now() - t0, period);
    uint16_t twenty = frame_ticks_get();
    check("frame ticks", zero == 0 && twenty == 20 && about(took, 20),
          "%u after the reset, %u after %u.%02u frames", zero, twenty, (unsigned)(took / 100),
          (unsigned)(took % 100));

    // A display at 60 Hz: every tick is stretched to the retrace.
    set_unchained_320x240();
    uint32_t period60 = retrace_period(30);
    uint32_t hz60 = centihertz(period60);
    check("320x240 refresh with the timer", hz60 >= 5900 && hz60 <= 6090, "%u.%02u Hz",
          (unsigned)(hz60 / 100), (unsigned)(hz60 % 100));
    check_wait("320x240", period60, 0, 1, 1);
    check_wait("320x240", period60, 0, 10, 10);
    set_text_mode();

    // Removed and installed again: no ticks meanwhile, counting goes on.
    services_stop();
    uint16_t before = frame_ticks_get();
    uint32_t bios0 = bios_ticks();
    delay_ms(200);
    uint32_t bios_moved = bios_ticks() - bios0;
    uint16_t during = frame_ticks_get();
    library_init();
    frame_wait(1);
    frame_wait(2);
    uint16_t after = frame_ticks_get();
    check("frame ticks across a restart", during == before && bios_moved >= 2 && bios_moved <= 5 &&
                                              (uint16_t)(after - before) == 3,
          "%u before the stop, %u while stopped (BIOS +%u in 200 ms), %u after 1 + 2 frames",
          before, during, (unsigned)bios_moved, after);

    services_stop();
    SavedVector timer2, keyboard2;
    dpmi_get_vector(8, &timer2);
    dpmi_get_vector(9, &keyboard2);
    check("services stop", services_active == 0 && same_vector(timer2, timer0) &&
                               same_vector(keyboard2, keyboard0),
          "active %u, vector 8 %04x:%08x (was %04x:%08x), vector 9 %04x:%08x (was %04x:%08x)",
          services_active, timer2.selector, (unsigned)timer2.offset, timer0.selector,
          (unsigned)timer0.offset, keyboard2.selector, (unsigned)keyboard2.offset,
          keyboard0.selector, (unsigned)keyboard0.offset);
    status = pit_channel0_status();
    uint32_t highest = pit_channel0_highest(120);
    check("PIT after stop", (status & 0x3F) == 0x34 && highest >= 65000,
          "status %02x (want 34: mode 2, low then high byte, binary), highest count %u", status,
          (unsigned)highest);
    uint32_t bios1 = bios_ticks();
    delay_ms(120);
    check("BIOS tick after stop", bios_ticks() - bios1 >= 1, "+%u in 120 ms",
          (unsigned)(bios_ticks() - bios1));
}
