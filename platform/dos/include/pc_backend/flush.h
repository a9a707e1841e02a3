// The cache flush on DOS: WBINVD, its address listed in the section
// .data.flush_sites. A DPMI client runs at privilege level 3, where WBINVD
// faults, and the start-up turns every listed one into a two-byte no-op
// there, once, before any kernel runs.
#pragma once

#define PC_FLUSH_ASM                             \
    "9:\n\t"                                     \
    "wbinvd\n\t"                                 \
    ".pushsection .data.flush_sites,\"aw\"\n\t"  \
    ".long 9b\n\t"                               \
    ".popsection\n\t"
