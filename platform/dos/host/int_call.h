// One software interrupt from the host's 16-bit C++, in real, V86 or 16-bit
// protected mode (int_call.inc): the registers in and out through one
// record, as Linux's real-mode boot code calls the BIOS. The record is the
// DPMI real-mode call structure (its offsets build-checked against RM_* in
// host_defs.inc), which int_call fills as the real-mode call does.
#pragma once

#include <stdint.h>

#include "vorn/pc/pc.h"

// Only DS and ES start as 0, which means "the current one": a general
// register the interrupt does not read may be left unset. In: EAX-EDI (not
// EBP), DS, ES; out: those, FS, GS and FLAGS as the interrupt returned them.
struct IntRegs : RealModeCall {
    constexpr IntRegs() { ds = es = 0; }
    // Every register 0: for a record of static storage, which must be
    // initialised at build time (nothing runs constructors in the host).
    struct Zeroed {};
    constexpr explicit IntRegs(Zeroed) : RealModeCall{} {}
};

constexpr uint16_t kCarryFlag = 1;

// INT vector with *regs; *regs then holds what the interrupt returned.
extern "C" void int_call(unsigned vector, IntRegs* regs);
