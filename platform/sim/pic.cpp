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
bool keyboard_vector_taken() { return entry_at(machine.dpmi.vectors[9]) != nullptr; }

}  // namespace

// One counted call: the requests scheduled a number of calls ahead that
// have come due are raised.
void pic_count_call() {
    std::vector<CountedIrq>& counted = machine.pic.counted;
    for (size_t i = 0; i < counted.size();) {
        if (--counted[i].calls_left <= 0) {
            machine.pic.irr |= uint8_t(1u << counted[i].line);
            counted.erase(counted.begin() + i);
        } else {
            ++i;
        }
    }
}

// Raises the request bits of every source that has become due by `t`.
void sync(uint64_t t) {
    if (pit_take_pulses(t)) machine.pic.irr |= 1;
    for (size_t i = 0; i < machine.pic.timed.size();) {
        if (machine.pic.timed[i].at_ns <= t) {
            machine.pic.irr |= uint8_t(1u << machine.pic.timed[i].line);
            machine.pic.timed.erase(machine.pic.timed.begin() + i);
        } else {
            ++i;
        }
    }
    if (keyboard_next_ns() <= t && keyboard_vector_taken()) {
        keyboard_latch();
        machine.pic.irr |= 2;
    }
}

// The next time at which a source raises a request, or UINT64_MAX.
uint64_t next_event_ns() {
    uint64_t next = pit_next_pulse_ns();
    for (const TimedIrq& irq : machine.pic.timed)
        if (irq.at_ns < next) next = irq.at_ns;
    uint64_t key_at = keyboard_next_ns();
    if (key_at != UINT64_MAX && keyboard_vector_taken()) {
        if (key_at < machine.clock.now) key_at = machine.clock.now;
        if (key_at < next) next = key_at;
    }
    return next;
}

int pick_line() {
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = uint8_t(1u << line);
        if (machine.pic.isr & bit) return -1;  // this and every lower priority wait for its EOI
        if ((machine.pic.irr & bit) && !(machine.pic.imr & bit)) return line;
    }
    return -1;
}

namespace {
// What the host's own handler does: acknowledge, and for the keyboard take the byte.
// The BIOS's timer tick: the count of ticks since midnight at 0040:006Ch,
// which starts the day again at 0x1800B0 and sets the flag at 0040:0070h.
void bios_timer_tick() {
    uint8_t* count = linear_ptr(0x46C, 4);
    uint32_t ticks = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 |
                     uint32_t(count[3]) << 24;
    if (++ticks >= 0x1800B0) {
        ticks = 0;
        *linear_ptr(0x470, 1) = 1;
    }
    for (int i = 0; i < 4; ++i) count[i] = uint8_t(ticks >> (8 * i));
}

void host_handler(int line) {
    if (line == 0) bios_timer_tick();
    if (line == 1) keyboard_take();
    machine.pic.isr &= uint8_t(~(1u << line));
}
}  // namespace

void deliver() {
    while (machine.pic.iflag) {
        sync(machine.clock.now);
        int line = pick_line();
        if (line < 0) return;
        uint8_t bit = uint8_t(1u << line);
        machine.pic.irr &= uint8_t(~bit);
        machine.pic.isr |= bit;
        Vector v = machine.dpmi.vectors[8 + line];
        void (*entry)(void) = entry_at(v);
        machine.pic.iflag = false;
        if (entry) {
            tracef("irq %d", line);
            Delivery outer = machine.clock.delivery;
            machine.clock.delivery = Delivery{host.async != 0, int(host.busy) - (host.async ? 1 : 0)};
            entry();
            machine.clock.delivery = outer;
        } else if (v.selector == kHostSelector) {
            host_handler(line);
        } else {
            fault("IRQ %d reached vector %d holding %04x:%08x, which is no handler", line, 8 + line,
                  v.selector, v.offset);
        }
        machine.pic.iflag = true;
    }
}

void schedule_irq(int line, uint64_t at_ns) {
    Busy busy;
    ensure_ready();
    machine.pic.timed.push_back(TimedIrq{line & 7, at_ns});
}

void schedule_irq_after_calls(int line, int calls) {
    Busy busy;
    ensure_ready();
    machine.pic.counted.push_back(CountedIrq{line & 7, calls});
}

bool interrupts_enabled() {
    Busy busy;
    ensure_ready();
    return machine.pic.iflag;
}
uint8_t pic_in_service() {
    Busy busy;
    ensure_ready();
    return machine.pic.isr;
}
uint8_t pic_pending() {
    Busy busy;
    ensure_ready();
    return machine.pic.irr;
}
uint8_t pic_mask() {
    Busy busy;
    ensure_ready();
    return machine.pic.imr;
}

// Port 0x20: OCW2 (end of interrupt) and OCW3 (which register a read gives);
// port 0x21: the mask.
void pic_port_write(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        machine.pic.imr = value;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) machine.pic.read_isr = (value & 0x01) != 0;
    } else if (!(value & 0x10)) {  // OCW2
        uint8_t command = value >> 5;
        if (command == 1) {  // non-specific EOI: the highest priority in service
            for (int line = 0; line < 8; ++line)
                if (machine.pic.isr & (1u << line)) {
                    machine.pic.isr &= uint8_t(~(1u << line));
                    break;
                }
        } else if (command == 3) {
            machine.pic.isr &= uint8_t(~(1u << (value & 7)));
        }
    }
}

uint8_t pic_port_read(uint16_t port) {
    if (port == 0x21) return machine.pic.imr;
    return machine.pic.read_isr ? machine.pic.isr : machine.pic.irr;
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
    sync(machine.clock.now);
    deliver();
    uint32_t saved = machine.pic.iflag ? 0x200u : 0u;
    machine.pic.iflag = false;
    return saved;
}

void irq_restore(uint32_t saved) {
    Busy busy;
    ensure_ready();
    machine.pic.iflag = (saved & 0x200u) != 0;
    if (machine.pic.iflag) {
        refresh_clock();
        sync(machine.clock.now);
        deliver();
    }
}

}  // extern "C"
