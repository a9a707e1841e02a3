// The cache flush on the simulated PC: a single in-memory increment of the
// flush counter, as cheap and as call-free as the instruction it stands for.
#pragma once

extern "C" volatile unsigned sim_flush_count;
#define PC_FLUSH_ASM "lock incl sim_flush_count(%%rip)\n\t"
