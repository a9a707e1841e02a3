// VESA BIOS Extensions through the DPMI host.
#pragma once

#include <stdint.h>

extern "C" {
extern uint32_t window_number;  // 0 = window A, 1 = window B
extern uint8_t bank_shift;      // bank number (64 KB) -> window position (granularity units)
extern uint32_t current_bank;

// The bank state as at program start: window A, no shift, bank 0.
void vesa_init(void);
uint8_t vesa_detect(uint16_t* version, uint16_t* memory_kb);
uint8_t vesa_set_mode(uint16_t mode);
void vesa_set_bank(void);
}
