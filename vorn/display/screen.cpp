// Text mode, mode 13h, the screen descriptor and the two small display
// operations (palette entry 0, screen fill).
#include "vorn/display/screen.h"
#include "vorn/pc/pc.h"

extern "C" {

ScreenInfoRecord ScreenInfo;
volatile uint8_t text_mode_active = 1;

void screen_init(void) {
    ScreenInfo = ScreenInfoRecord();
    text_mode_active = 1;
}

namespace {

const uint16_t kDacWriteIndex = 0x3C8;
const uint16_t kDacData = 0x3C9;

const uint32_t kMode13hInfo[12] = {
    319, 199, 320, 200, 320, 0xA0000, 0, 0x104, 0x1102, 0xA0000, 0xB0000, 0x10000,
};

void bios_set_mode(uint8_t mode) {
    BiosRegs regs = {mode, 0, 0, 0};  // AH = 00h, AL = mode
    bios_int10(&regs);
}

}  // namespace

void screen_info_store(const uint32_t values[12]) {
    // Through a volatile view, so the stores stay one per field and in order.
    volatile uint32_t* field = &ScreenInfo.max_x;
    for (int i = 0; i < 12; i++) field[i] = values[i];
}

void blank_palette(void) {
    // One index write; the DAC advances by itself through red, green, blue
    // of all 256 entries.
    outb(kDacWriteIndex, 0);
    for (int i = 0; i < 768; i++) outb(kDacData, 0);
}

void set_text_mode(void) {
    bios_set_mode(0x03);
    text_mode_active = 1;
}

void set_mode_13h(void) {
    bios_set_mode(0x13);
    blank_palette();
    screen_info_store(kMode13hInfo);
    text_mode_active = 0;
}

void set_colour0(uint32_t white) {
    outb(kDacWriteIndex, 0);
    uint8_t v = (white & 0xFF) ? 0xFF : 0x00;
    outb(kDacData, v);
    outb(kDacData, v);
    outb(kDacData, v);
}

void clear_screen(uint32_t colour) {
    uint32_t c = (colour & 0xFF) * 0x01010101u;
    uint32_t n = (ScreenInfo.bytes_per_line * ScreenInfo.height) / 4;
    if (n == 0) return;  // no VGA mode set yet: nothing to fill
    volatile uint32_t* p = (volatile uint32_t*)linear_address(ScreenInfo.screen_base);
    for (uint32_t i = 0; i < n; i++) p[i] = c;
}

}  // extern "C"
