// The 8254's channel 0: when its output pulses follow from the count in
// effect and the time it was loaded, and its ports 0x40 and 0x43.
#include "platform/sim/sim_internal.h"

namespace sim {

uint64_t pit_pulse_ns(uint64_t k) {
    unsigned __int128 t = (unsigned __int128)k * machine.pit.count * 1000000000u / kPitHz;
    return machine.pit.loaded_at_ns + (uint64_t)t;
}

void pit_load(uint32_t count) {
    machine.pit.count = count ? count : 65536;
    machine.pit.loaded_at_ns = machine.clock.now;
    machine.pit.write_next = PitByte::low;
    machine.pit.running = true;
    machine.pit.next_pulse = 1;
}

// Takes the output pulses due by `t`: true when there was at least one
// (they all raise the one request).
bool pit_take_pulses(uint64_t t) {
    PitChannel& c = machine.pit;
    if (!c.running || pit_pulse_ns(c.next_pulse) > t) return false;
    // Latest pulse index k with pulse_ns(k) <= t.
    uint64_t d = t - c.loaded_at_ns;
    unsigned __int128 kmax = ((unsigned __int128)(d + 1) * kPitHz - 1) / ((unsigned __int128)c.count * 1000000000u);
    c.next_pulse = (uint64_t)kmax + 1;
    // Modes 2 and 3 repeat; the others give one pulse per count written.
    if (c.mode != 2 && c.mode != 3) c.running = false;
    return true;
}

// When the next output pulse comes, or UINT64_MAX for a stopped channel.
uint64_t pit_next_pulse_ns() { return machine.pit.running ? pit_pulse_ns(machine.pit.next_pulse) : UINT64_MAX; }

// The channel as sim::pit() shows it.
Pit pit_view() {
    const PitChannel& c = machine.pit;
    return Pit{c.control, c.mode, c.count, c.write_next == PitByte::high, c.loaded_at_ns};
}

Pit pit() {
    Busy busy;
    ensure_ready();
    return pit_view();
}

// The count channel 0 shows now: N down to 1 in mode 2 (then N again), N
// down to 2 in steps of two, twice a period, in mode 3; 65536 reads as 0.
// A channel waiting for its count shows what it showed when it stopped.
uint16_t pit_current_count() {
    uint32_t n = machine.pit.count;
    if (!machine.pit.running) return uint16_t(n);
    uint64_t clocks = (unsigned __int128)(machine.clock.now - machine.pit.loaded_at_ns) * kPitHz / 1000000000u;
    uint32_t value;
    if (machine.pit.mode == 3 && n >= 2) {
        uint32_t half = n / 2;
        value = n - 2 * uint32_t(clocks % half);
    } else {
        value = n - uint32_t(clocks % n);
    }
    return uint16_t(value);
}

// The output pin: in mode 2 low for the last clock of each period (the
// count at 1), in mode 3 high for the first half of each period and low for
// the second; high in the other modes and while the channel waits.
bool pit_output_high() {
    const PitChannel& c = machine.pit;
    if (!c.running) return true;
    if (c.mode == 2) return pit_current_count() != 1;
    if (c.mode != 3 || c.count < 2) return true;
    uint64_t clocks = (unsigned __int128)(machine.clock.now - c.loaded_at_ns) * kPitHz / 1000000000u;
    return (clocks % c.count) < c.count / 2;
}

// The counter latch: a second one before the read changes nothing.
void pit_latch_count() {
    if (machine.pit.latched) return;
    machine.pit.latch = pit_current_count();
    machine.pit.latched = true;
    machine.pit.read_next = PitByte::low;
}

// The read-back command (control word 11xxxxxx) for channel 0: bit 5 clear
// latches the count, bit 4 clear the status byte (output, null count, access,
// mode, BCD), which the next read of port 0x40 returns ahead of the count.
void pit_read_back(uint8_t value) {
    if ((value & 0x02) == 0) return;  // channel 0 not selected
    if ((value & 0x20) == 0) pit_latch_count();
    if ((value & 0x10) == 0 && !machine.pit.status_latched) {
        const PitChannel& c = machine.pit;
        machine.pit.status = uint8_t((pit_output_high() ? 0x80 : 0) | (c.running ? 0 : 0x40) | (c.control & 0x3F));
        machine.pit.status_latched = true;
    }
}

// Port 0x43: the control word, the counter latch and the read-back command
// (channel 0 only); port 0x40: channel 0's count, in the order the control
// word asked for, and reads of the latched status and count, the count low
// byte then high byte.
void pit_port_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        uint8_t channel = value >> 6;
        uint8_t access = (value >> 4) & 3;
        if (channel == 3) {
            pit_read_back(value);
            return;
        }
        if (channel != 0) return;
        if (access == 0) {
            pit_latch_count();
            return;
        }
        machine.pit.latched = false;
        machine.pit.status_latched = false;
        machine.pit.read_next = PitByte::low;
        machine.pit.control = value;
        machine.pit.mode = (value >> 1) & 7;
        if (machine.pit.mode > 5) machine.pit.mode -= 4;
        machine.pit.running = false;  // stops until the new count is complete
        machine.pit.write_next = PitByte::low;
        return;
    }
    if (port != 0x40) return;
    uint8_t access = (machine.pit.control >> 4) & 3;
    if (access == 1) {
        pit_load(value);
    } else if (access == 2) {
        pit_load(uint32_t(value) << 8);
    } else if (machine.pit.write_next == PitByte::low) {
        machine.pit.low = value;
        machine.pit.write_next = PitByte::high;
    } else {
        pit_load(uint32_t(machine.pit.low) | (uint32_t(value) << 8));
    }
}

uint8_t pit_port_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    if (machine.pit.status_latched) {
        machine.pit.status_latched = false;
        return machine.pit.status;
    }
    uint16_t count = machine.pit.latched ? machine.pit.latch : pit_current_count();
    uint8_t access = (machine.pit.control >> 4) & 3;
    if (access == 1) {
        machine.pit.latched = false;
        return uint8_t(count);
    }
    if (access == 2) {
        machine.pit.latched = false;
        return uint8_t(count >> 8);
    }
    if (machine.pit.read_next == PitByte::low) {
        machine.pit.read_next = PitByte::high;
        return uint8_t(count);
    }
    machine.pit.read_next = PitByte::low;
    machine.pit.latched = false;
    return uint8_t(count >> 8);
}

// The BIOS leaves channel 0 counting 65536 in mode 3, running since time 0.
void pit_power_on() {
    machine.pit.control = 0x36;
    machine.pit.mode = 3;
    machine.pit.count = 65536;
    machine.pit.loaded_at_ns = 0;
    machine.pit.running = true;
    machine.pit.next_pulse = 1;
}

}  // namespace sim
