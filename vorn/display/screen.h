// Text mode, mode 13h and the screen descriptor.
#pragma once

#include <stdint.h>

extern "C" {

// Twelve 32-bit fields, written whole and in order by every VGA mode set.
struct ScreenInfoRecord {
    uint32_t max_x;
    uint32_t max_y;
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_line;
    uint32_t screen_base;
    uint32_t info_a;
    uint32_t info_b;
    uint32_t info_c;
    uint32_t region_start;
    uint32_t region_end;
    uint32_t region_size;
};

extern ScreenInfoRecord ScreenInfo;     // all zero at program start
extern volatile uint8_t text_mode_active;  // 1 at program start

// Stores twelve values into ScreenInfo, field by field in field order; the
// VGA mode sets share it so that each of them writes the record whole.
void screen_info_store(const uint32_t values[12]);

// ScreenInfo all zero and text_mode_active 1, as at program start.
void screen_init(void);

void blank_palette(void);
void set_text_mode(void);
void set_mode_13h(void);
void set_colour0(uint32_t white);
void clear_screen(uint32_t colour);

}
