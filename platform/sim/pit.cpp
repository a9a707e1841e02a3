// The 8254's channel 0: when its output pulses follow from the count in
// effect and the time it was loaded, and its ports 0x40 and 0x43, which
// ports.cpp routes here.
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

// Port 0x43: the control word (channel 0 only; latches are not modelled);
// port 0x40: channel 0's count, in the order the control word asked for.
void pit_port_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        uint8_t channel = value >> 6;
        uint8_t access = (value >> 4) & 3;
        if (channel != 0 || access == 0) return;
        S.pit.control = value;
        S.pit.mode = (value >> 1) & 7;
        if (S.pit.mode > 5) S.pit.mode -= 4;
        S.pit_running = false;  // stops until the new count is complete
        S.pit_expect_low = true;
        S.pit.waiting_high = false;
        return;
    }
    if (port != 0x40) return;
    uint8_t access = (S.pit.control >> 4) & 3;
    if (access == 1) {
        pit_load(value);
    } else if (access == 2) {
        pit_load(uint32_t(value) << 8);
    } else if (S.pit_expect_low) {
        S.pit_low = value;
        S.pit_expect_low = false;
        S.pit.waiting_high = true;
    } else {
        S.pit_expect_low = true;
        pit_load(uint32_t(S.pit_low) | (uint32_t(value) << 8));
    }
}

uint8_t pit_port_read(uint16_t) {
    return 0xFF;
}

}  // namespace sim
