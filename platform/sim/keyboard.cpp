// The keyboard controller: the queue of bytes still to come and the output
// buffer at port 0x60. (Bytes are latched, one IRQ 1 each, in pic.cpp.)
#include "platform/sim/sim_internal.h"

namespace sim {
namespace {
constexpr uint64_t kKeyboardGapNs = 1000000;  // next byte ~1 ms after a read
}  // namespace

void keyboard_take() {
    if (machine.keyboard.full) {
        machine.keyboard.full = false;
        machine.keyboard.ready_ns = machine.clock.now + kKeyboardGapNs;
    }
}

// When the next queued byte may be latched into the output buffer (the
// buffer is empty and the gap after the last read has passed), or
// UINT64_MAX while the buffer is full or nothing is queued.
uint64_t keyboard_next_ns() {
    const KeyboardController& k = machine.keyboard;
    if (k.full || k.head >= k.queue.size()) return UINT64_MAX;
    return k.ready_ns;
}

// The next queued byte into the output buffer.
void keyboard_latch() {
    KeyboardController& k = machine.keyboard;
    k.data = k.queue[k.head++];
    k.full = true;
}

void keyboard_queue(const std::vector<uint8_t>& bytes) {
    Busy busy;
    ensure_ready();
    for (uint8_t b : bytes) machine.keyboard.queue.push_back(b);
}

size_t keyboard_bytes_left() {
    Busy busy;
    ensure_ready();
    return machine.keyboard.queue.size() - machine.keyboard.head;
}

// Port 0x60: the controller's output buffer (a read takes the byte);
// 0x61: system control; 0x64: status, bit 0 set while a byte waits.
void keyboard_port_write(uint16_t port, uint8_t value) {
    if (port == 0x61) machine.keyboard.port61 = value;
}

uint8_t keyboard_port_read(uint16_t port) {
    switch (port) {
    case 0x60: {
        uint8_t value = machine.keyboard.data;
        keyboard_take();
        return value;
    }
    case 0x61:
        return machine.keyboard.port61;
    case 0x64:
        return uint8_t(0x14 | (machine.keyboard.full ? 1 : 0));
    default:
        return 0xFF;
    }
}

}  // namespace sim
