// The main-memory kernels' cache flushes (WBINVD), listed by address at
// build time (vorn/pc/flush.h), and their removal where the program may not
// run WBINVD: as a DPMI client, at privilege level 3.
#pragma once
#include <stdint.h>

#include "platform/dos/host_way.h"

extern "C" {
// Whether the kernels may flush the cache on this way in.
int flush_allowed(uint32_t way);
// Turns each listed WBINVD (0F 09) into a two-byte no-op (66 90, one
// instruction, as the flush was), leaving any other bytes alone; returns how
// many it changed.
uint32_t flush_sites_disable(uint8_t* const* begin, uint8_t* const* end);
}
