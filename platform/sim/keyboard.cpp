// The keyboard controller: the queue of bytes still to come and the output
// buffer at port 0x60. (Bytes are latched, one IRQ 1 each, in pic.cpp.)
#include "platform/sim/sim_internal.h"

namespace sim {
namespace {
constexpr uint64_t kKeyboardGapNs = 1000000;  // next byte ~1 ms after a read
}  // namespace

void keyboard_take() {
    if (S.kb_full) {
        S.kb_full = false;
        S.kb_ready_ns = S.now + kKeyboardGapNs;
    }
}

void keyboard_queue(const std::vector<uint8_t>& bytes) {
    Busy busy;
    ensure_ready();
    for (uint8_t b : bytes) S.kb_queue.push_back(b);
}

size_t keyboard_bytes_left() {
    Busy busy;
    ensure_ready();
    return S.kb_queue.size() - S.kb_head;
}

}  // namespace sim
