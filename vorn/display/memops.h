// The library's memory operations: 32-bit words, single bytes for a tail.
#pragma once

#include <stdint.h>

extern "C" {
void block_copy(void* destination, const void* source, uint32_t count);
void block_fill(void* destination, uint8_t value, uint32_t count);
uint16_t swap_bytes16(uint16_t value);
uint32_t swap_bytes32(uint32_t value);
}
