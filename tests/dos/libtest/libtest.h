// LIBTEST.EXE: the VORN library's operations that the benchmark never calls,
// run on the PC itself (DOSBox in the tests) with their effects read back
// from the hardware. One line per check:
//   PASS <name>: <what was seen>
//   FAIL <name>: <what was seen>
// and "END <group>" when a group ran to its end.
#pragma once

#include <stdint.h>

// ---- reporting --------------------------------------------------------------
void check(const char* name, int ok, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- clocks -------------------------------------------------------------------
// The clock: PIT channel 2 counts of 1/1193182 s, from clock_start on
// (clock_stop puts back what it borrowed: the RTC's vector and registers,
// the slave mask, the speaker bits of port 0x61).
void clock_start(void);
void clock_stop(void);
uint32_t clock_now(void);
const uint32_t kClockPerMs = 1193;
// The RTC's periodic interrupts counted so far (1024 Hz).
uint32_t rtc_now(void);
// The BIOS tick count at 0040:006C (only runs while the BIOS owns IRQ 0).
uint32_t bios_ticks(void);
// The clock's and the RTC's counts in ten BIOS ticks (655360 PIT counts,
// 549.3 ms: 562.4 RTC counts).
void clock_per_ten_bios_ticks(uint32_t* pit, uint32_t* rtc);
// The vertical retrace as seen on input status 1: waits for the start of a
// retrace (a retrace in progress is waited out first); 0 when none came
// within about half a second.
int retrace_start_wait(void);
// The average time between retrace starts over `frames` frames, in clock
// counts (0 when the retrace stalled).
uint32_t retrace_period(int frames);
// A period as a frequency in hundredths of a hertz.
uint32_t centihertz(uint32_t period);
// Busy wait of at least `ms` milliseconds on the clock.
void delay_ms(uint32_t ms);
// Whether the interrupt flag is set now.
int interrupts_enabled(void);

// ---- VGA registers ------------------------------------------------------------
uint8_t seq_read(uint8_t index);
uint8_t crtc_read(uint8_t index);
uint8_t gc_read(uint8_t index);
uint8_t misc_read(void);
// The attribute controller's index register as a read of 0x3C0 gives it
// (bit 5: palette address source).
uint8_t attr_index_state(void);
// One attribute register; the index register and its bit 5 are left as
// they were found.
uint8_t attr_read(uint8_t index);
// Fills plane `plane` (64 KB) with `value` through the map mask; the map
// mask is all four planes again afterwards.
void plane_fill(int plane, uint8_t value);
// Counts the bytes of plane `plane` that differ from `value`, read through
// the read map select; the first such offset goes to *first.
uint32_t plane_count_other(int plane, uint8_t value, uint32_t* first);
// Writes one byte into one plane at offset `offset` of the window.
void plane_poke(int plane, uint32_t offset, uint8_t value);

// ---- the groups ------------------------------------------------------------------
void run_vga_checks(void);
void run_timer_checks(void);
void run_key_checks(void);
void run_irq_checks(void);
// The exits: each ends the process through the library.
void run_exit(const char* which);

// The frame timer's IRQ 0 body with a hook (its entry libtest_timer_entry;
// rtc_entry is the RTC's, IRQ 8): `ticks` ticks after inject_arm it writes `value` to `port`, so
// that a keyboard byte arrives while a key wait is already under way (up to
// four at a time).
extern "C" {
void rtc_entry(void);
void libtest_timer_entry(void);
void libtest_timer_handler(void);
}
void inject_arm(uint32_t ticks, uint16_t port, uint8_t value);
