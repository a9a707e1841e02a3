// Memory outside the host's own segment from its 16-bit C++: the interrupt
// vectors, the PSP, the environment. seg is a real-mode segment, or a
// selector in protected mode; off below 64 KB in real mode. FS carries the
// segment and is left changed: nothing in the host keeps a value in FS.
#pragma once

#include <stdint.h>

inline uint8_t far_read8(uint16_t seg, uint32_t off)
{
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"(off) : "memory");
    return v;
}

inline uint16_t far_read16(uint16_t seg, uint32_t off)
{
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"(off) : "memory");
    return v;
}

inline uint32_t far_read32(uint16_t seg, uint32_t off)
{
    uint32_t v;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"(off) : "memory");
    return v;
}

inline void far_write32(uint16_t seg, uint32_t off, uint32_t v)
{
    asm volatile("movw %w0, %%fs\n\tmovl %1, %%fs:(%2)" : : "r"(seg), "r"(v), "r"(off) : "memory");
}
