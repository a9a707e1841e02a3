// Unchained (planar) VGA modes and CRTC register operations.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint16_t crtc_320x240_table[8];

void set_unchained_320x200(void);
void set_unchained_320x240(void);
void set_logical_width(uint32_t width);
void set_display_start(uint16_t start, uint32_t pan);
void set_split_screen(uint32_t line);
uint8_t read_planar_pixel(uint32_t x, uint32_t y);
}
