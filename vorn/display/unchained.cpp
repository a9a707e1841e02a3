// Unchained (planar) 256-colour VGA modes and CRTC register operations.
#include "vorn/display/unchained.h"
#include "vorn/display/retrace.h"
#include "vorn/display/screen.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/ports.h"

extern "C" {

// CRTC writes that turn the 400-line timing of mode 13h into 480 lines
// (240 doubled): index in the low byte, value in the high byte.
const uint16_t crtc_320x240_table[8] = {
    0x0D06,  // vertical total
    0x3E07,  // overflow
    0x4109,  // maximum scan line
    0xEA10,  // vertical retrace start
    0xAC11,  // vertical retrace end (write protection back on)
    0xDF12,  // vertical display end
    0xE715,  // start vertical blanking
    0x0616,  // end vertical blanking
};

}  // extern "C"

namespace {

const uint32_t kInfo320x200[12] = {
    319, 199, 320, 200, 80, 0xA0000, 0, 0x104, 0x1102, 0xA0000, 0xB0000, 0x10000,
};
const uint32_t kInfo320x240[12] = {
    319, 239, 320, 240, 80, 0xA0000, 0, 0x104, 0x1102, 0xA0000, 0xAE000, 0xE000,
};

// One attribute-controller register write. The frame timer's interrupt
// reads 0x3DA too, which would turn the value byte into an index, so the
// three accesses run with interrupts held off.
void attr_write(uint8_t index, uint8_t value) {
    uint32_t saved = irq_save_disable();
    inb(PORT_VGA_INPUT_STATUS1);
    outb(PORT_VGA_ATTRIBUTE, index);
    outb(PORT_VGA_ATTRIBUTE, value);
    irq_restore(saved);
}

// Register changes that the display must not catch half done wait for the
// active display. A display whose status never changes only costs the
// bound: the change is then made as it comes.
void wait_display_active(void) {
    (void)wait_input_status(VGA_DISPLAY_INACTIVE, 0);
}

void unchained_base(void) {
    BiosRegs regs = {0x0013, 0, 0, 0};  // AH = 00h, AL = 13h
    bios_int10(&regs);
    blank_palette();
    outw(PORT_VGA_SEQUENCER, 0x0604);   // memory mode: chain-4 and odd/even off
    outw(PORT_VGA_CRTC_INDEX, 0xE317);  // mode control: byte addressing
    outw(PORT_VGA_CRTC_INDEX, 0x0014);  // underline location: doubleword addressing off
}

// 16384 words through the window reach all 256 KB while the map mask
// enables all four planes, as the BIOS mode set leaves it.
void clear_all_planes(void) {
    volatile uint32_t* p = (volatile uint32_t*)linear_address(0xA0000);
    for (uint32_t i = 0; i < 16384; i++) p[i] = 0;
}

}  // namespace

extern "C" {

void set_unchained_320x200(void) {
    unchained_base();
    attr_write(0x10, 0x61);  // mode control: graphics, pixel panning, 8-bit colour
    clear_all_planes();
    screen_info_store(kInfo320x200);
    text_mode_active = 0;
}

void set_unchained_320x240(void) {
    unchained_base();
    clear_all_planes();
    outw(PORT_VGA_SEQUENCER, 0x0100);  // synchronous reset while the clock changes
    outb(PORT_VGA_MISC_OUTPUT, 0xE3);  // 25 MHz, 480-line sync polarity
    outw(PORT_VGA_SEQUENCER, 0x0300);  // sequencer running again
    outb(PORT_VGA_CRTC_INDEX, 0x11);   // lift write protection of CRTC 0-7
    uint8_t retrace_end = inb(PORT_VGA_CRTC_DATA);
    outb(PORT_VGA_CRTC_DATA, (uint8_t)(retrace_end & 0x7F));
    for (int i = 0; i < 8; i++) outw(PORT_VGA_CRTC_INDEX, crtc_320x240_table[i]);
    attr_write(0x10, 0x61);
    screen_info_store(kInfo320x240);
    text_mode_active = 0;
}

void set_logical_width(uint32_t width) {
    outw(PORT_VGA_CRTC_INDEX, (uint16_t)((((width >> 3) & 0xFF) << 8) | 0x13));
}

void set_display_start(uint16_t start, uint32_t pan) {
    wait_display_active();
    outw(PORT_VGA_CRTC_INDEX, (uint16_t)((start & 0xFF00) | 0x0C));
    outw(PORT_VGA_CRTC_INDEX, (uint16_t)(((start & 0xFF) << 8) | 0x0D));
    // Index 0x13 with bit 5 set, so the palette drives the display again.
    attr_write(0x33, (uint8_t)((pan * 2) & 0xFF));
}

void set_split_screen(uint32_t line) {
    wait_display_active();
    uint32_t compare = 2 * line + 1;
    // Line compare, bits 0-7.
    outw(PORT_VGA_CRTC_INDEX, (uint16_t)(((compare & 0xFF) << 8) | 0x18));

    outb(PORT_VGA_CRTC_INDEX, 0x07);  // overflow: bit 4 carries bit 8
    uint8_t reg = inb(PORT_VGA_CRTC_DATA);
    reg = (compare & 0x100) ? (uint8_t)(reg | 0x10) : (uint8_t)(reg & ~0x10);
    outb(PORT_VGA_CRTC_DATA, reg);

    outb(PORT_VGA_CRTC_INDEX, 0x09);  // maximum scan line: bit 6 carries bit 9
    reg = inb(PORT_VGA_CRTC_DATA);
    reg = (compare & 0x200) ? (uint8_t)(reg | 0x40) : (uint8_t)(reg & ~0x40);
    outb(PORT_VGA_CRTC_DATA, reg);
}

uint8_t read_planar_pixel(uint32_t x, uint32_t y) {
    uint32_t address = ScreenInfo.screen_base + y * ScreenInfo.bytes_per_line + (x >> 2);
    outw(PORT_VGA_GRAPHICS, (uint16_t)(((x & 3) << 8) | 0x04));  // read map select
    uint8_t pixel = *(volatile uint8_t*)linear_address(address);
    outw(PORT_VGA_SEQUENCER, 0x0F02);  // map mask: all four planes
    return pixel;
}

}  // extern "C"
