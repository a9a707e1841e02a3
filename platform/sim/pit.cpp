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

// The count channel 0 shows now: N down to 1 in mode 2 (then N again), N
// down to 2 in steps of two, twice a period, in mode 3; 65536 reads as 0.
// A channel waiting for its count shows what it showed when it stopped.
uint16_t pit_current_count() {
    uint32_t n = S.pit.count;
    if (!S.pit_running) return uint16_t(n);
    uint64_t clocks = (unsigned __int128)(S.now - S.pit.loaded_at_ns) * kPitHz / 1000000000u;
    uint32_t value;
    if (S.pit.mode == 3 && n >= 2) {
        uint32_t half = n / 2;
        value = n - 2 * uint32_t(clocks % half);
    } else {
        value = n - uint32_t(clocks % n);
    }
    return uint16_t(value);
}

// Port 0x43: the control word and the counter latch (channel 0 only);
// port 0x40: channel 0's count, in the order the control word asked for,
// and reads of the latched count, low byte then high byte.
void pit_port_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        uint8_t channel = value >> 6;
        uint8_t access = (value >> 4) & 3;
        if (channel != 0) return;
        if (access == 0) {
            if (!S.pit_latched) {  // a second latch before the read changes nothing
                S.pit_latch = pit_current_count();
                S.pit_latched = true;
                S.pit_read_high = false;
            }
            return;
        }
        S.pit_latched = false;
        S.pit_read_high = false;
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

uint8_t pit_port_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    uint16_t count = S.pit_latched ? S.pit_latch : pit_current_count();
    uint8_t access = (S.pit.control >> 4) & 3;
    if (access == 1) {
        S.pit_latched = false;
        return uint8_t(count);
    }
    if (access == 2) {
        S.pit_latched = false;
        return uint8_t(count >> 8);
    }
    if (!S.pit_read_high) {
        S.pit_read_high = true;
        return uint8_t(count);
    }
    S.pit_read_high = false;
    S.pit_latched = false;
    return uint8_t(count >> 8);
}

}  // namespace sim
