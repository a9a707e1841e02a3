// The built-in host's one call into real mode, from its 32-bit C++
// (host/code32): real_mode_call of real_mode_call.inc, and what the host
// keeps that the calls need. 32-bit protected mode, CS = HOST_CODE32,
// SS = DS = ES = HOST_DATA32 (based at the loader), IF = 0.
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

extern "C" {
// Interrupt `vector` in real mode with the registers of *regs and the
// caller's `flags` (only CF PF AF ZF SF IF DF OF go down); on a slot of the
// host's real-mode stack when regs->ss:sp is 0, else on that stack. The
// registers and flags the interrupt returned come back in *regs (but SP and
// SS). regs lies on the host's stack or in its data, below 1 MB.
void real_mode_call(RealModeCall* regs, uint32_t vector, uint32_t flags);

}

// *r for a call from the host itself: EAX = eax, DS, ES, FS and GS at the
// loader, SS:SP the host's (0); the other general registers as the caller
// sets them. (host_interrupt.cpp)
void real_mode_start(RealModeCall& r, uint32_t eax);
