// Block copy and fill in 32-bit words with a byte tail, and byte swaps.
#include "vorn/display/memops.h"

namespace {
// A word that may sit at any address and alias anything; volatile keeps the
// loops as plain 32-bit loads and stores (no library call, no wider stores).
typedef volatile uint32_t __attribute__((may_alias, aligned(1))) AnyWord;
typedef volatile uint8_t AnyByte;
}  // namespace

extern "C" {

void block_copy(void* destination, const void* source, uint32_t count) {
    AnyWord* dw = (AnyWord*)destination;
    const AnyWord* sw = (const AnyWord*)source;
    uint32_t words = count / 4;
    for (uint32_t i = 0; i < words; i++) dw[i] = sw[i];
    AnyByte* db = (AnyByte*)(dw + words);
    const AnyByte* sb = (const AnyByte*)(sw + words);
    for (uint32_t i = 0; i < (count & 3); i++) db[i] = sb[i];
}

void block_fill(void* destination, uint8_t value, uint32_t count) {
    uint32_t w = value * 0x01010101u;
    AnyWord* dw = (AnyWord*)destination;
    uint32_t words = count / 4;
    for (uint32_t i = 0; i < words; i++) dw[i] = w;
    AnyByte* db = (AnyByte*)(dw + words);
    for (uint32_t i = 0; i < (count & 3); i++) db[i] = value;
}

uint16_t swap_bytes16(uint16_t value) {
    return (uint16_t)((value << 8) | (value >> 8));
}

uint32_t swap_bytes32(uint32_t value) {
    return (value << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

}  // extern "C"
