// The PC's fixed ports and the small sequences several modules share on
// them: loading and reading PIT channel 0, and the end of interrupt. (The
// bounded waits on the VGA status bits are in vorn/display/retrace.h.)
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

enum : uint16_t {
    PORT_PIC_COMMAND = 0x20,
    PORT_PIT_CHANNEL0 = 0x40,
    PORT_PIT_CONTROL = 0x43,
    PORT_KEYBOARD_DATA = 0x60,
    PORT_SYSTEM_CONTROL = 0x61,
    PORT_VGA_ATTRIBUTE = 0x3C0,         // index and data, alternately
    PORT_VGA_MISC_OUTPUT = 0x3C2,       // write side
    PORT_VGA_SEQUENCER = 0x3C4,         // index; the data port follows
    PORT_VGA_MISC_OUTPUT_READ = 0x3CC,
    PORT_VGA_GRAPHICS = 0x3CE,          // index; the data port follows
    PORT_VGA_CRTC_INDEX = 0x3D4,
    PORT_VGA_CRTC_DATA = 0x3D5,
    PORT_VGA_INPUT_STATUS1 = 0x3DA,
};

enum : uint8_t {
    PIC_END_OF_INTERRUPT = 0x20,        // non-specific
    PIT_CHANNEL0_MODE2 = 0x34,          // channel 0, low then high byte, mode 2, binary
    PIT_CHANNEL0_LATCH = 0x00,          // counter latch command for channel 0
    PIT_CHANNEL0_READ_BACK = 0xC2,      // read-back: channel 0's status and count
    PIT_STATUS_OUTPUT = 0x80,           // read-back status: the output pin
    PIT_STATUS_MODE = 0x0E,             // read-back status: the mode (6, 7 are 2, 3)
    VGA_VERTICAL_RETRACE = 0x08,        // input status 1, bit 3
    VGA_DISPLAY_INACTIVE = 0x01,        // input status 1, bit 0
    VGA_COLOUR_ADDRESSING = 0x01,       // misc output, bit 0: CRTC and status at 0x3Dx
};

// Restarts channel 0 in mode 2 with `count` (0 counts as 65536).
inline void pit_load_channel0(uint16_t count) {
    outb(PORT_PIT_CONTROL, PIT_CHANNEL0_MODE2);
    outb(PORT_PIT_CHANNEL0, (uint8_t)(count & 0xFF));
    outb(PORT_PIT_CHANNEL0, (uint8_t)(count >> 8));
}

// Channel 0's count as it stands, latched so that both bytes belong
// together. Interrupts are held off for the three accesses: a handler that
// reloads the PIT in between would cancel the latch.
inline uint16_t pit_read_channel0(void) {
    uint32_t saved = irq_save_disable();
    outb(PORT_PIT_CONTROL, PIT_CHANNEL0_LATCH);
    uint8_t low = inb(PORT_PIT_CHANNEL0);
    uint8_t high = inb(PORT_PIT_CHANNEL0);
    irq_restore(saved);
    return (uint16_t)(low | (high << 8));
}

// Channel 0's status byte and count latched together (8254 read-back), for
// the same reason with interrupts held off. The status tells the mode and
// the output pin, without which a count in mode 3 (which runs down twice a
// period) cannot say how much of the period has passed.
inline uint8_t pit_read_back_channel0(uint16_t* count) {
    uint32_t saved = irq_save_disable();
    outb(PORT_PIT_CONTROL, PIT_CHANNEL0_READ_BACK);
    uint8_t status = inb(PORT_PIT_CHANNEL0);
    uint8_t low = inb(PORT_PIT_CHANNEL0);
    uint8_t high = inb(PORT_PIT_CHANNEL0);
    irq_restore(saved);
    *count = (uint16_t)(low | (high << 8));
    return status;
}

inline void pic_end_of_interrupt(void) {
    outb(PORT_PIC_COMMAND, PIC_END_OF_INTERRUPT);
}
