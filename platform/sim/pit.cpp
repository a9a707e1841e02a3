// The 8254's channel 0: when its output pulses follow from the count in
// effect and the time it was loaded. (Its ports are decoded in ports.cpp.)
#include "platform/sim/sim_internal.h"

namespace sim {

uint64_t pit_pulse_ns(uint64_t k) {
    unsigned __int128 t = (unsigned __int128)k * S.pit.count * 1000000000u / kPitHz;
    return S.pit.loaded_at_ns + (uint64_t)t;
}

void pit_load(uint32_t count) {
    S.pit.count = count ? count : 65536;
    S.pit.loaded_at_ns = S.now;
    S.pit.waiting_high = false;
    S.pit_running = true;
    S.pit_next_k = 1;
}

Pit pit() {
    Busy busy;
    ensure_ready();
    return S.pit;
}

}  // namespace sim
