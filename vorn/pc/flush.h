// The cache flush as an instruction inside inline assembly. On DOS it is
// WBINVD; on the simulated PC a single in-memory increment of the flush
// counter, so that the kernels keep the same shape and make no call.
#pragma once

#if defined(MEMGAUGE_DOS)
#define PC_FLUSH_ASM "wbinvd\n\t"
#else
extern "C" volatile unsigned sim_flush_count;
#define PC_FLUSH_ASM "lock incl sim_flush_count(%%rip)\n\t"
#endif
