// One software interrupt from the host's 16-bit C++, in real, V86 or 16-bit
// protected mode (int_call.inc): the registers in and out through one
// record, as Linux's real-mode boot code calls the BIOS. The record's
// offsets are checked at build time against IR_* in host_defs.inc
// (build_checks/struct_offsets_check.cmake).
#pragma once

#include <stdint.h>

// Only DS and ES start as 0, which means "the current one": a general
// register the interrupt does not read may be left unset.
struct IntRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds = 0, es = 0;  // segments, or selectors in protected mode; out: as returned
    uint16_t flags;           // out: FLAGS as the interrupt returned them
};

constexpr uint16_t kCarryFlag = 1;

// INT vector with *regs; *regs then holds what the interrupt returned.
extern "C" void int_call(unsigned vector, IntRegs* regs);
