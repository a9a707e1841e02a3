// The ways into protected mode as the start chooses among them
// (way_choice.cpp), and what the choice is made of: the MEMGAUGE_HOST
// setting (host_setting.cpp), the probes and the VCPI server's check
// (way_probes.cpp), far_match.cpp, the refusal (start_refusal.h). 16-bit
// code at the start: real or V86 mode, SS = DS = ES = the loader, DF = 0.
#pragma once

#include <stdint.h>

#include "platform/dos/host/code16/start_refusal.h"

// A way in. The probe says whether it is on offer (in_v86: the processor
// is in virtual 8086 mode); refusal is the text when it is asked for and not
// on offer; check, where not null, runs on an offered way and returns its
// refusal, or null when the way is fit.
struct Way {
    char name[5];  // as MEMGAUGE_HOST names it
    uint8_t way;   // dos_way_*, as the program receives it
    bool (*probe)(bool in_v86);
    const char* refusal;
    const char* (*check)();
};

bool probe_dpmi(bool in_v86);
bool probe_raw(bool in_v86);
bool probe_vcpi(bool in_v86);
const char* check_vcpi_pic();

// The row of ways[0..count) that MEMGAUGE_HOST in the environment of the
// program whose PSP is at psp names; null for auto, unset or empty. Any
// other value is refused.
const Way* read_host_setting(uint16_t psp, const Way* ways, unsigned count);

// Whether the zero-terminated text (in DS) is at seg:off (far.h), its zero
// aside: an environment variable's name, a driver's device name.
bool far_match(uint16_t seg, uint32_t off, const char* text);
