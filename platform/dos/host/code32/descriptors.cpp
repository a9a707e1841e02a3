// The built-in host's GDT (host_tables.inc) for its DPMI functions: which
// descriptor a selector names, a free one, a segment's base. 32-bit
// protected mode, DS = HOST_DATA32 (the table lies in the loader's data).
#include "platform/dos/host/code32/descriptors.h"

extern "C" {
extern uint8_t gdt[];
// selectors.inc's constants, exported by the assembly as absolute symbols
// (their addresses are the values): one source for both.
extern const char host_gdt_entries[];
extern const char host_first_free_sel[];
}

uint8_t* gdt_descriptor(uint32_t selector)
{
    selector &= 0xFFFF;
    uint32_t index = selector >> 3;
    if ((selector & 4) || index == 0 || index >= uint32_t(host_gdt_entries)) return 0;
    uint8_t* d = gdt + index * 8;
    return (d[5] & 0x80) ? d : 0;
}

uint8_t* gdt_free_descriptor(uint32_t* selector)
{
    for (uint32_t s = uint32_t(host_first_free_sel); s < uint32_t(host_gdt_entries) * 8; s += 8) {
        if (gdt[s + 5] == 0) {
            *selector = s;
            return gdt + s;
        }
    }
    return 0;
}

uint32_t descriptor_base(const uint8_t* d)
{
    return d[2] | d[3] << 8 | d[4] << 16 | uint32_t(d[7]) << 24;
}
