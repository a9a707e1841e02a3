// Removes the kernels' cache flushes where WBINVD would fault.
#include "platform/dos/flush_sites.h"

extern "C" {

int flush_allowed(uint32_t way) { return way != dos_way_dpmi; }

uint32_t flush_sites_disable(uint8_t* const* begin, uint8_t* const* end) {
    uint32_t changed = 0;
    for (uint8_t* const* site = begin; site < end; ++site) {
        uint8_t* code = *site;
        if (code[0] != 0x0F || code[1] != 0x09) continue;  // not a WBINVD: never touch it
        code[0] = 0x66;
        code[1] = 0x90;
        ++changed;
    }
    return changed;
}

}  // extern "C"
