// The cache flush as an instruction inside inline assembly. On DOS it is
// WBINVD, its address listed in the section .data.flush_sites: a DPMI
// client runs at privilege level 3, where WBINVD faults, and the start-up
// turns every listed one into a two-byte no-op there, once, before any
// kernel runs. On the simulated PC a single in-memory increment of the
// flush counter, so that the kernels keep the same shape and make no call.
#pragma once

#if defined(MEMGAUGE_DOS)
#define PC_FLUSH_ASM                             \
    "9:\n\t"                                     \
    "wbinvd\n\t"                                 \
    ".pushsection .data.flush_sites,\"aw\"\n\t"  \
    ".long 9b\n\t"                               \
    ".popsection\n\t"
#else
extern "C" volatile unsigned sim_flush_count;
#define PC_FLUSH_ASM "lock incl sim_flush_count(%%rip)\n\t"
#endif
