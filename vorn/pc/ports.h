// The PC's fixed ports and the small sequences several modules share on
// them: loading PIT channel 0, waiting on the VGA retrace bit, and the
// end of interrupt.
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
    PORT_VGA_GRAPHICS = 0x3CE,          // index; the data port follows
    PORT_VGA_CRTC_INDEX = 0x3D4,
    PORT_VGA_CRTC_DATA = 0x3D5,
    PORT_VGA_INPUT_STATUS1 = 0x3DA,
};

enum : uint8_t {
    PIC_END_OF_INTERRUPT = 0x20,        // non-specific
    PIT_CHANNEL0_MODE2 = 0x34,          // channel 0, low then high byte, mode 2, binary
    VGA_VERTICAL_RETRACE = 0x08,        // input status 1, bit 3
    VGA_DISPLAY_INACTIVE = 0x01,        // input status 1, bit 0
};

// Restarts channel 0 in mode 2 with `count` (0 counts as 65536).
inline void pit_load_channel0(uint16_t count) {
    outb(PORT_PIT_CONTROL, PIT_CHANNEL0_MODE2);
    outb(PORT_PIT_CHANNEL0, (uint8_t)(count & 0xFF));
    outb(PORT_PIT_CHANNEL0, (uint8_t)(count >> 8));
}

// Returns while the vertical retrace is on: at once if it already is.
inline void wait_vertical_retrace(void) {
    while (!(inb(PORT_VGA_INPUT_STATUS1) & VGA_VERTICAL_RETRACE)) wait_hint();
}

// Returns at the start of a vertical retrace: a retrace in progress is
// waited out first.
inline void wait_vertical_retrace_start(void) {
    while (inb(PORT_VGA_INPUT_STATUS1) & VGA_VERTICAL_RETRACE) wait_hint();
    wait_vertical_retrace();
}

inline void pic_end_of_interrupt(void) {
    outb(PORT_PIC_COMMAND, PIC_END_OF_INTERRUPT);
}
