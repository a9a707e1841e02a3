// The built-in host's descriptor table (host_tables.inc) as its 32-bit C++
// sees it: the descriptor a selector names, a free one, a segment's base.
#pragma once

#include <stdint.h>

// The descriptor of `selector` in the GDT, or 0 when it names none (an LDT
// selector, the null one, one past the table, one not present).
uint8_t* gdt_descriptor(uint32_t selector);
// A free descriptor from the first one DPMI hands out; its selector in
// *selector. 0 when none is left.
uint8_t* gdt_free_descriptor(uint32_t* selector);
// The base a descriptor gives its segment.
uint32_t descriptor_base(const uint8_t* d);
