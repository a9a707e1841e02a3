// The master 8259 and interrupt delivery: the sources' requests, priority and
// in-service bits, the interrupt flag, and the interrupt entries reached
// through the vectors.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

namespace sim {
namespace {

constexpr uint32_t kEntryOffsetBase = 0x00004000;
constexpr uint32_t kEntryOffsetStep = 0x40;

// Interrupt entries by offset, in the order isr_offset first met them (the
// declared entries as the binary starts, see pc_backend/isr.h).
std::vector<void (*)(void)>& entries() {
    static std::vector<void (*)(void)> list;
    return list;
}

// The function whose offset `v` holds, or null.
void (*entry_at(const Vector& v))(void) {
    if (v.selector != kCodeSelector || v.offset < kEntryOffsetBase) return nullptr;
    uint32_t delta = v.offset - kEntryOffsetBase;
    if (delta % kEntryOffsetStep) return nullptr;
    size_t index = delta / kEntryOffsetStep;
    return index < entries().size() ? entries()[index] : nullptr;
}

// The keyboard sends only to a program's handler: until one holds vector 9
// the bytes wait, rather than going to the host's, which drops them.
bool keyboard_vector_taken() { return entry_at(S.vectors[9]) != nullptr; }

}  // namespace

// Raises the request bits of every source that has become due by `t`.
void sync(uint64_t t) {
    if (S.pit_running && pit_pulse_ns(S.pit_next_k) <= t) {
        // Latest pulse index k with pulse_ns(k) <= t; the rest collapse into one request.
        uint64_t d = t - S.pit.loaded_at_ns;
        unsigned __int128 kmax =
            ((unsigned __int128)(d + 1) * kPitHz - 1) / ((unsigned __int128)S.pit.count * 1000000000u);
        S.irr |= 1;
        S.pit_next_k = (uint64_t)kmax + 1;
        // Modes 2 and 3 repeat; the others give one pulse per count written.
        if (S.pit.mode != 2 && S.pit.mode != 3) S.pit_running = false;
    }
    for (size_t i = 0; i < S.timed.size();) {
        if (S.timed[i].at_ns <= t) {
            S.irr |= uint8_t(1u << S.timed[i].line);
            S.timed.erase(S.timed.begin() + i);
        } else {
            ++i;
        }
    }
    if (!S.kb_full && S.kb_head < S.kb_queue.size() && t >= S.kb_ready_ns && keyboard_vector_taken()) {
        S.kb_data = S.kb_queue[S.kb_head++];
        S.kb_full = true;
        S.irr |= 2;
    }
}

// The next time at which a source raises a request, or UINT64_MAX.
uint64_t next_event_ns() {
    uint64_t next = UINT64_MAX;
    if (S.pit_running) next = pit_pulse_ns(S.pit_next_k);
    for (const TimedIrq& irq : S.timed)
        if (irq.at_ns < next) next = irq.at_ns;
    if (!S.kb_full && S.kb_head < S.kb_queue.size() && keyboard_vector_taken()) {
        uint64_t at = S.kb_ready_ns > S.now ? S.kb_ready_ns : S.now;
        if (at < next) next = at;
    }
    return next;
}

int pick_line() {
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = uint8_t(1u << line);
        if (S.isr & bit) return -1;  // this and every lower priority wait for its EOI
        if ((S.irr & bit) && !(S.imr & bit)) return line;
    }
    return -1;
}

namespace {
// What the host's own handler does: acknowledge, and for the keyboard take the byte.
void host_handler(int line) {
    if (line == 1) keyboard_take();
    S.isr &= uint8_t(~(1u << line));
}
}  // namespace

void deliver() {
    while (S.iflag) {
        sync(S.now);
        int line = pick_line();
        if (line < 0) return;
        uint8_t bit = uint8_t(1u << line);
        S.irr &= uint8_t(~bit);
        S.isr |= bit;
        Vector v = S.vectors[8 + line];
        void (*entry)(void) = entry_at(v);
        S.iflag = false;
        if (entry) {
            tracef("irq %d", line);
            Delivery outer = g_delivery;
            g_delivery = Delivery{g_async != 0, int(g_busy) - (g_async ? 1 : 0)};
            entry();
            g_delivery = outer;
        } else if (v.selector == kHostSelector) {
            host_handler(line);
        } else {
            fault("IRQ %d reached vector %d holding %04x:%08x, which is no handler", line, 8 + line,
                  v.selector, v.offset);
        }
        S.iflag = true;
    }
}

void schedule_irq(int line, uint64_t at_ns) {
    Busy busy;
    ensure_ready();
    S.timed.push_back(TimedIrq{line & 7, at_ns});
}

void schedule_irq_after_calls(int line, int calls) {
    Busy busy;
    ensure_ready();
    S.counted.push_back(CountedIrq{line & 7, calls});
}

bool interrupts_enabled() {
    Busy busy;
    ensure_ready();
    return S.iflag;
}
uint8_t pic_in_service() {
    Busy busy;
    ensure_ready();
    return S.isr;
}
uint8_t pic_pending() {
    Busy busy;
    ensure_ready();
    return S.irr;
}
uint8_t pic_mask() {
    Busy busy;
    ensure_ready();
    return S.imr;
}

// Port 0x20: OCW2 (end of interrupt) and OCW3 (which register a read gives);
// port 0x21: the mask.
void pic_port_write(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        S.imr = value;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) S.read_isr = (value & 0x01) != 0;
    } else if (!(value & 0x10)) {  // OCW2
        uint8_t command = value >> 5;
        if (command == 1) {  // non-specific EOI: the highest priority in service
            for (int line = 0; line < 8; ++line)
                if (S.isr & (1u << line)) {
                    S.isr &= uint8_t(~(1u << line));
                    break;
                }
        } else if (command == 3) {
            S.isr &= uint8_t(~(1u << (value & 7)));
        }
    }
}

uint8_t pic_port_read(uint16_t port) {
    if (port == 0x21) return S.imr;
    return S.read_isr ? S.isr : S.irr;
}

}  // namespace sim

using namespace sim;

extern "C" {

uint32_t isr_offset(void (*entry)(void)) {
    Busy busy;
    std::vector<void (*)(void)>& list = entries();
    size_t i = 0;
    for (; i < list.size(); ++i)
        if (list[i] == entry) break;
    if (i == list.size()) list.push_back(entry);
    return kEntryOffsetBase + kEntryOffsetStep * uint32_t(i);
}

uint32_t irq_save_disable(void) {
    Busy busy;
    ensure_ready();
    refresh_clock();
    sync(S.now);
    deliver();
    uint32_t saved = S.iflag ? 0x200u : 0u;
    S.iflag = false;
    return saved;
}

void irq_restore(uint32_t saved) {
    Busy busy;
    ensure_ready();
    S.iflag = (saved & 0x200u) != 0;
    if (S.iflag) {
        refresh_clock();
        sync(S.now);
        deliver();
    }
}

}  // extern "C"
