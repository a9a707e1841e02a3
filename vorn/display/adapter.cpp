// The display adapter at start.
#include "vorn/display/adapter.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/ports.h"

namespace {

const uint8_t kDisplayCombinationAnswered = 0x1A;  // in AL
// Active display codes (BL) that are a VGA.
const uint8_t kVgaDisplayCodes[] = {0x07, 0x08};

}  // namespace

extern "C" {

uint8_t vga_present(void) {
    BiosRegs regs = {0x1A00, 0, 0, 0};  // read display combination code
    bios_int10(&regs);
    if ((regs.eax & 0xFF) != kDisplayCombinationAnswered) return 0;
    uint8_t active = (uint8_t)(regs.ebx & 0xFF);
    for (uint8_t code : kVgaDisplayCodes)
        if (active == code) return 1;
    return 0;
}

uint8_t vga_colour_addressing(void) {
    return (inb(PORT_VGA_MISC_OUTPUT_READ) & VGA_COLOUR_ADDRESSING) ? 1 : 0;
}

}  // extern "C"
