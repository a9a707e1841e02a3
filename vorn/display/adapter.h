// What display adapter the program finds at start, asked before anything is
// touched: the BIOS's display combination and the VGA's address select.
#pragma once

#include <stdint.h>

extern "C" {

// 1 when INT 10h AX=1A00h reports a VGA as the active display (codes 07h,
// VGA with a monochrome monitor, and 08h, VGA with a colour monitor). A BIOS
// older than the VGA's does not know the function and leaves AL as it was.
uint8_t vga_present(void);

// 1 when the VGA decodes its CRTC and input status 1 at 0x3Dx (bit 0 of the
// miscellaneous output register, read at 0x3CC); 0 in a monochrome mode
// such as mode 7, where they sit at 0x3Bx and 0x3DA reads nothing.
uint8_t vga_colour_addressing(void);

}
