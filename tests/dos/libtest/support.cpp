// LIBTEST's reporting, clocks and VGA register reads.
#include <stdarg.h>
#include "tests/dos/libtest/libtest.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"

namespace {

const uint16_t kAttr = 0x3C0;
const uint16_t kAttrRead = 0x3C1;
const uint16_t kSeq = 0x3C4;
const uint16_t kSeqData = 0x3C5;
const uint16_t kMiscRead = 0x3CC;
const uint16_t kGc = 0x3CE;
const uint16_t kGcData = 0x3CF;
const uint16_t kCrtc = 0x3D4;
const uint16_t kCrtcData = 0x3D5;
const uint16_t kStatus1 = 0x3DA;

const uint16_t kCmosIndex = 0x70;
const uint16_t kCmosData = 0x71;
const uint8_t kRtcVector = 0x70;
// About half a second of reads of input status 1 at 20000 cycles.
const uint32_t kRetraceReads = 5000000;

SavedVector saved_rtc_vector;
uint8_t saved_register_a, saved_register_b, saved_slave_mask, saved_port61;
uint16_t clock_last;
uint32_t clock_elapsed;

}  // namespace

void check(const char* name, int ok, const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("%s %s: %s\n", ok ? "PASS" : "FAIL", name, text);
}

// The clock: PIT channel 2, free running at 1193182 Hz (count 65536, its
// gate on, the speaker off), extended to 32 bits by sampling it at least
// every 54.9 ms. The RTC's periodic interrupt (IRQ 8, 1024 Hz) samples it
// too, so the clock keeps time while the main flow sits in a library wait.
// An RTC interrupt held off for a while is only a late sample; the count
// itself is the PIT's and loses nothing.
extern "C" {
volatile uint32_t rtc_count;

void rtc_handler(void) {
    outb(kCmosIndex, 0x0C);  // reading register C re-arms the interrupt
    inb(kCmosData);
    rtc_count = rtc_count + 1;
    clock_now();
    outb(0xA0, 0x20);
    outb(0x20, 0x20);
}
}

PC_INTERRUPT_ENTRY(rtc_entry, rtc_handler);

uint32_t clock_now(void) {
    uint32_t saved = irq_save_disable();
    outb(0x43, 0x80);  // latch channel 2
    uint8_t low = inb(0x42);
    uint16_t count = (uint16_t)(low | (inb(0x42) << 8));
    clock_elapsed += (uint16_t)(clock_last - count);  // it counts down
    clock_last = count;
    uint32_t now = clock_elapsed;
    irq_restore(saved);
    return now;
}

uint32_t rtc_now(void) {
    return rtc_count;
}

void clock_start(void) {
    uint32_t saved = irq_save_disable();
    saved_port61 = inb(0x61);
    outb(0x61, (uint8_t)((saved_port61 & ~0x03) | 0x01));  // gate 2 on, speaker off
    outb(0x43, 0xB4);  // channel 2, low then high byte, mode 2, binary
    outb(0x42, 0);
    outb(0x42, 0);
    clock_last = 0;
    clock_elapsed = 0;
    irq_restore(saved);
    clock_now();

    dpmi_get_vector(kRtcVector, &saved_rtc_vector);
    dpmi_set_vector(kRtcVector, code_selector(), isr_offset(rtc_entry));
    saved = irq_save_disable();
    outb(kCmosIndex, 0x0A);
    saved_register_a = inb(kCmosData);
    outb(kCmosIndex, 0x0A);
    outb(kCmosData, (uint8_t)((saved_register_a & 0xF0) | 0x06));  // 1024 Hz
    outb(kCmosIndex, 0x0B);
    saved_register_b = inb(kCmosData);
    outb(kCmosIndex, 0x0B);
    outb(kCmosData, (uint8_t)(saved_register_b | 0x40));  // periodic interrupt on
    outb(kCmosIndex, 0x0C);
    inb(kCmosData);
    saved_slave_mask = inb(0xA1);
    outb(0xA1, (uint8_t)(saved_slave_mask & ~0x01));
    irq_restore(saved);
}

void clock_stop(void) {
    uint32_t saved = irq_save_disable();
    outb(0xA1, saved_slave_mask);
    outb(kCmosIndex, 0x0B);
    outb(kCmosData, saved_register_b);
    outb(kCmosIndex, 0x0A);
    outb(kCmosData, saved_register_a);
    outb(kCmosIndex, 0x0C);
    inb(kCmosData);
    outb(0x61, (uint8_t)((inb(0x61) & ~0x03) | (saved_port61 & 0x03)));
    irq_restore(saved);
    dpmi_set_vector(kRtcVector, saved_rtc_vector.selector, saved_rtc_vector.offset);
}

uint32_t bios_ticks(void) {
    return *(volatile uint32_t*)linear_address(0x46C);
}

void clock_per_ten_bios_ticks(uint32_t* pit, uint32_t* rtc) {
    uint32_t t = bios_ticks();
    while (bios_ticks() == t) {}
    uint32_t start = clock_now(), rtc_start = rtc_now();
    t = bios_ticks();
    while (bios_ticks() - t < 10) {}
    *pit = clock_now() - start;
    *rtc = rtc_now() - rtc_start;
}

void delay_ms(uint32_t ms) {
    uint32_t start = clock_now();
    while (clock_now() - start < ms * kClockPerMs) {}
}

// Bounded by reads, not by the clock: it also runs with interrupts off.
int retrace_start_wait(void) {
    uint32_t reads = 0;
    while (inb(kStatus1) & 0x08)
        if (++reads > kRetraceReads) return 0;
    while (!(inb(kStatus1) & 0x08))
        if (++reads > kRetraceReads) return 0;
    return 1;
}

uint32_t retrace_period(int frames) {
    if (!retrace_start_wait()) return 0;
    uint32_t start = clock_now();
    for (int k = 0; k < frames; ++k)
        if (!retrace_start_wait()) return 0;
    return (clock_now() - start) / (uint32_t)frames;
}

uint32_t centihertz(uint32_t period) {
    return period ? 119318200u / period : 0;
}

int interrupts_enabled(void) {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return (flags & 0x200) != 0;
}

uint8_t seq_read(uint8_t index) {
    outb(kSeq, index);
    return inb(kSeqData);
}

uint8_t crtc_read(uint8_t index) {
    outb(kCrtc, index);
    return inb(kCrtcData);
}

uint8_t gc_read(uint8_t index) {
    outb(kGc, index);
    return inb(kGcData);
}

uint8_t misc_read(void) {
    return inb(kMiscRead);
}

uint8_t attr_index_state(void) {
    return inb(kAttr);
}

// With interrupts held off: a frame-timer tick reads 0x3DA, which would
// turn the next byte written to 0x3C0 from a value into an index.
uint8_t attr_read(uint8_t index) {
    uint32_t saved = irq_save_disable();
    inb(kStatus1);
    uint8_t state = inb(kAttr);
    outb(kAttr, (uint8_t)((index & 0x1F) | (state & 0x20)));
    uint8_t value = inb(kAttrRead);
    inb(kStatus1);
    outb(kAttr, state);
    inb(kStatus1);
    irq_restore(saved);
    return value;
}

void plane_fill(int plane, uint8_t value) {
    outw(kSeq, (uint16_t)(((1u << plane) << 8) | 0x02));
    volatile uint32_t* p = (volatile uint32_t*)linear_address(0xA0000);
    uint32_t word = value * 0x01010101u;
    for (uint32_t k = 0; k < 16384; ++k) p[k] = word;
    outw(kSeq, 0x0F02);
}

uint32_t plane_count_other(int plane, uint8_t value, uint32_t* first) {
    outw(kGc, (uint16_t)((plane << 8) | 0x04));
    volatile uint8_t* p = (volatile uint8_t*)linear_address(0xA0000);
    uint32_t count = 0;
    *first = 0;
    for (uint32_t k = 0; k < 65536; ++k) {
        if (p[k] != value) {
            if (count == 0) *first = k;
            ++count;
        }
    }
    return count;
}

void plane_poke(int plane, uint32_t offset, uint8_t value) {
    outw(kSeq, (uint16_t)(((1u << plane) << 8) | 0x02));
    *(volatile uint8_t*)linear_address(0xA0000 + offset) = value;
    outw(kSeq, 0x0F02);
}
