// The built-in host's frame for INT 31h and the interrupts it passes to
// real mode: the caller's registers as the stub (pm_defaults.inc) pushed
// them on the caller's stack, above them the vector and the processor's
// IRETD frame. The one definition of its layout: host_defs.inc's F_* are
// checked against it when the host is built (struct_offsets_check.cmake).
// The host's 32-bit C++ changes the caller's registers here; the stub loads
// them back and returns with IRETD.
#pragma once

#include <stdint.h>

struct HostFrame {
    uint32_t es, ds;
    uint32_t edi, esi, ebp, esp_at_pushad, ebx, edx, ecx, eax;
    uint32_t vec;
    uint32_t eip, cs, efl;
};

// The low word of a frame register, as a 16-bit DPMI result sets it.
static inline void set_low16(uint32_t& reg, uint32_t v)
{
    reg = (reg & 0xFFFF0000u) | (v & 0xFFFFu);
}
