// The simulated PC's interrupt machinery: 8254 channel 0, the 8259 with its
// request and in-service bits, the interrupt flag, delivery on the virtual
// clock through the vector table, and the keyboard controller.
#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "tests/support/trace_tools.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "app/stopwatch.h"
#include "vorn/pc/pc.h"

namespace {

using trace_tools::load_pit;

// A test handler: records when it ran, whether interrupts were off, and
// sends the EOI unless told not to.
struct Probe {
    std::vector<uint64_t> times;
    std::vector<size_t> trace_sizes;
    std::vector<bool> flag_inside;
    bool send_eoi = true;
    int extra_calls = 0;  // port reads the handler makes
};
Probe probe;

void probe_entry() {
    probe.times.push_back(sim::now_ns());
    probe.trace_sizes.push_back(sim::trace().size());
    probe.flag_inside.push_back(sim::interrupts_enabled());
    for (int i = 0; i < probe.extra_calls; ++i) inb(0x61);
    if (probe.send_eoi) outb(0x20, 0x20);
}

void install_probe(uint8_t vector) { dpmi_set_vector(vector, code_selector(), isr_offset(probe_entry)); }

uint64_t period_ns(uint32_t count) { return uint64_t(count) * 1000000000ull / 1193182; }


class SimInterrupts : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        probe = Probe();
    }
};

TEST_F(SimInterrupts, BiosLeavesChannel0At65536RunningSinceTimeZero) {
    sim::Pit p = sim::pit();
    EXPECT_EQ(p.count, 65536u);
    EXPECT_EQ(p.mode, 3);
    EXPECT_FALSE(p.waiting_high);
    install_probe(8);
    sim::advance_ns(3 * period_ns(65536) + 1000);
    ASSERT_EQ(probe.times.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(probe.times[k]), double((k + 1) * period_ns(65536)), 2.0);
}

TEST_F(SimInterrupts, NewCountTakesEffectAtItsHighByteFirstTickOnePeriodLater) {
    const uint32_t counts[] = {17045, 16500, 0, 1000};
    for (uint32_t count : counts) {
        sim::reset();
        probe = Probe();
        install_probe(8);
        sim::advance_ns(12345678);  // somewhere inside a standard period
        outb(0x43, 0x34);
        outb(0x40, uint8_t(count));
        uint64_t loaded = sim::now_ns();
        outb(0x40, uint8_t(count >> 8));
        uint32_t effective = count ? count : 65536;
        sim::Pit p = sim::pit();
        EXPECT_EQ(p.control, 0x34);
        EXPECT_EQ(p.mode, 2);
        EXPECT_EQ(p.count, effective);
        EXPECT_EQ(p.loaded_at_ns, loaded);
        sim::advance_ns(4 * period_ns(effective));
        ASSERT_GE(probe.times.size(), 3u) << count;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(double(probe.times[k] - loaded), double((k + 1) * period_ns(effective)), 2.0)
                << "count " << count << " tick " << k;
    }
}

TEST_F(SimInterrupts, ControlWordStopsTheChannelUntilTheCountIsComplete) {
    install_probe(8);
    outb(0x43, 0x34);
    outb(0x40, 0x95);
    EXPECT_TRUE(sim::pit().waiting_high);
    sim::advance_ns(10 * period_ns(65536));
    EXPECT_TRUE(probe.times.empty());
    outb(0x40, 0x42);
    EXPECT_EQ(sim::pit().count, 17045u);
    sim::advance_ns(period_ns(17045) + 1000);
    EXPECT_EQ(probe.times.size(), 1u);
}

// The read-back command (0xC2: channel 0's status and count latched
// together): the status first, then the count low and high, as the 8254
// gives them. The status holds the output pin (bit 7), null count (bit 6,
// a control word waiting for its count) and the control word's access, mode
// and BCD bits.
struct ReadBackCase {
    const char* name;
    int load;          // -1: the power-on mode 3 at 65536; else mode 2 with this count
    uint64_t at_ns;    // after the load (or power-on)
    uint8_t status;
    int count;         // -1: not checked
};

const ReadBackCase kReadBacks[] = {
    // 65536 in mode 3 runs down by two in each half: 10 ms is 11932 clocks in
    {"mode 3, first half, output high", -1, 10000000, 0xB6, (65536 - 2 * 11932) & 0xFFFE},
    // 40 ms: 47727 clocks, 14959 into the second half
    {"mode 3, second half, output low", -1, 40000000, 0x36, (65536 - 2 * 14959) & 0xFFFE},
    {"mode 2, output high", 16500, 5000000, 0xB4, 16500 - 5966},
    {"mode 2 at 65536, output high", 0, 30000000, 0xB4, 65536 - 35795},
};

TEST_F(SimInterrupts, ReadBackGivesStatusThenCount) {
    for (const ReadBackCase& c : kReadBacks) {
        SCOPED_TRACE(c.name);
        sim::reset();
        uint64_t from = 0;
        if (c.load >= 0) {
            outb(0x43, 0x34);
            outb(0x40, uint8_t(c.load));
            outb(0x40, uint8_t(c.load >> 8));
            from = sim::pit().loaded_at_ns;
        }
        sim::advance_ns(from + c.at_ns - sim::now_ns());
        outb(0x43, 0xC2);
        const uint8_t status = inb(0x40);
        const int count = inb(0x40) | inb(0x40) << 8;
        EXPECT_EQ(status, c.status);
        EXPECT_NEAR(count, c.count, 4);
        // Nothing left latched: the next read is the running count's low byte.
        outb(0x43, 0x00);
        const int again = inb(0x40) | inb(0x40) << 8;
        EXPECT_NEAR(again, c.count, 24);
    }
}

TEST_F(SimInterrupts, ReadBackOfAChannelWaitingForItsCountShowsNullCount) {
    outb(0x43, 0x34);
    outb(0x40, 0x74);  // the high byte still to come
    outb(0x43, 0xE2);  // status only
    EXPECT_EQ(inb(0x40), 0xF4);  // output high, null count, low then high, mode 2
    outb(0x40, 0x40);
    outb(0x43, 0xE2);
    EXPECT_EQ(inb(0x40), 0xB4);
    // A read-back that leaves channel 0 out latches nothing.
    outb(0x43, 0xC4);
    outb(0x43, 0x00);
    const int count = inb(0x40) | inb(0x40) << 8;
    EXPECT_GT(count, 16000);
}

TEST_F(SimInterrupts, DeliveredAtTheEntryOfTheFirstCallAfterItsTime) {
    install_probe(8);
    sim::trace_clear();
    uint64_t due = sim::now_ns() + 5 * sim::call_cost_ns;
    sim::schedule_irq(0, due);
    for (int i = 0; i < 10; ++i) inb(0x61);
    ASSERT_EQ(probe.times.size(), 1u);
    EXPECT_EQ(probe.times[0], due);
    // Five reads, then the interrupt before the sixth read's own effect.
    const std::vector<std::string>& t = sim::trace();
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t[5], "irq 0");
    EXPECT_EQ(probe.trace_sizes[0], 6u) << "the irq line is traced before the handler runs";
    EXPECT_EQ(t[6], "out 0x20 0x20");
    EXPECT_EQ(t[7], "in 0x61 0x30");
}

TEST_F(SimInterrupts, CountedScheduleFiresAtTheNthCall) {
    install_probe(9);
    sim::trace_clear();
    sim::schedule_irq_after_calls(1, 3);
    inb(0x61);
    inb(0x61);
    EXPECT_TRUE(probe.times.empty());
    inb(0x61);
    EXPECT_EQ(probe.times.size(), 1u);
    EXPECT_EQ(sim::trace()[2], "irq 1");
}

TEST_F(SimInterrupts, HandlerIsTheOneTheVectorHoldsAtDeliveryTime) {
    sim::schedule_irq(0, 3 * sim::call_cost_ns);
    install_probe(8);
    SavedVector saved;
    dpmi_get_vector(8, &saved);
    sim::Vector init = sim::initial_vector(8);
    dpmi_set_vector(8, init.selector, init.offset);  // back to the host's handler before it is due
    sim::trace_clear();
    for (int i = 0; i < 5; ++i) inb(0x61);
    EXPECT_TRUE(probe.times.empty());
    // The host's own handler ran: acknowledged, nothing traced.
    EXPECT_EQ(sim::pic_in_service(), 0);
    EXPECT_EQ(trace_tools::filter(sim::trace(), {"irq", "out"}), trace_tools::Lines{});
}

TEST_F(SimInterrupts, HandlerRunsWithInterruptsOffAndNoSecondDeliveryBeforeEoi) {
    probe.send_eoi = false;
    probe.extra_calls = 3;
    install_probe(8);
    load_pit(1000);  // ~838 us
    sim::advance_ns(10 * period_ns(1000));
    ASSERT_EQ(probe.times.size(), 1u);
    EXPECT_FALSE(probe.flag_inside[0]);
    EXPECT_TRUE(sim::interrupts_enabled()) << "the flag comes back on return";
    EXPECT_EQ(sim::pic_in_service(), 0x01);
    EXPECT_EQ(sim::pic_pending() & 1, 1) << "the later pulses wait as one request";
    // IRQ 0 in service holds back the lower-priority IRQ 1 too.
    install_probe(9);
    sim::schedule_irq(1, sim::now_ns());
    inb(0x61);
    EXPECT_EQ(probe.times.size(), 1u);
    install_probe(8);

    // The EOI lets the one collected request in, once.
    outb(0x20, 0x20);
    inb(0x61);
    EXPECT_EQ(probe.times.size(), 2u);
    EXPECT_EQ(sim::pic_pending() & 1, 0);
    EXPECT_EQ(sim::pic_pending() & 2, 2) << "IRQ 1 waits behind the second IRQ 0, which sends no EOI";
}

TEST_F(SimInterrupts, MissedPulsesCollapseIntoOneRequest) {
    install_probe(8);
    load_pit(1000);
    uint32_t saved = irq_save_disable();
    sim::advance_ns(20 * period_ns(1000));
    EXPECT_TRUE(probe.times.empty());
    EXPECT_EQ(sim::pic_pending() & 1, 1);
    irq_restore(saved);
    EXPECT_EQ(probe.times.size(), 1u) << "restoring the flag delivers what waited, once";
}

TEST_F(SimInterrupts, NoNestingWhileTheHandlerRuns) {
    // IRQ 1 becomes due while the IRQ 0 handler is busy; it is taken after
    // the handler returns, at the same call.
    static std::vector<std::string> order;
    order.clear();
    struct Local {
        static void timer() {
            order.push_back("timer in");
            sim::schedule_irq(1, sim::now_ns());
            inb(0x61);
            inb(0x61);
            order.push_back("timer out");
            outb(0x20, 0x20);
        }
        static void keys() {
            order.push_back("keys");
            outb(0x20, 0x20);
        }
    };
    dpmi_set_vector(8, code_selector(), isr_offset(Local::timer));
    dpmi_set_vector(9, code_selector(), isr_offset(Local::keys));
    sim::schedule_irq(0, sim::now_ns());
    inb(0x61);
    EXPECT_EQ(order, (std::vector<std::string>{"timer in", "timer out", "keys"}));
}

TEST_F(SimInterrupts, MaskedLineIsHeldBack) {
    install_probe(8);
    outb(0x21, 0xF9);  // mask IRQ 0
    sim::schedule_irq(0, 0);
    inb(0x61);
    EXPECT_TRUE(probe.times.empty());
    outb(0x21, 0xF8);
    inb(0x61);
    EXPECT_EQ(probe.times.size(), 1u);
}

TEST_F(SimInterrupts, InServiceRegisterReadableThroughOcw3) {
    probe.send_eoi = false;
    install_probe(8);
    sim::schedule_irq(0, 0);
    inb(0x61);
    outb(0x20, 0x0B);
    EXPECT_EQ(inb(0x20), 0x01);
    outb(0x20, 0x20);
    EXPECT_EQ(inb(0x20), 0x00);
}

TEST_F(SimInterrupts, KeyboardLatchesOneByteAtATimeOnlyForAProgramHandler) {
    sim::keyboard_queue({0x1E, 0x9E});
    sim::advance_ns(5000000);
    EXPECT_EQ(sim::keyboard_bytes_left(), 2u) << "nothing is sent while vector 9 holds another handler";

    // Hold the flag off so that no handler takes the bytes: the latch alone is seen.
    uint32_t saved = irq_save_disable();
    dpmi_set_vector(9, code_selector(), isr_offset(keyboard_entry));
    inb(0x61);
    EXPECT_EQ(sim::pic_pending() & 2, 2);
    EXPECT_EQ(inb(0x64) & 1, 1);
    EXPECT_EQ(inb(0x60), 0x1E);
    EXPECT_EQ(sim::keyboard_bytes_left(), 1u);
    sim::advance_ns(900000);
    EXPECT_EQ(inb(0x64) & 1, 0) << "the next byte comes about 1 ms after the read";
    sim::advance_ns(200000);
    EXPECT_EQ(inb(0x64) & 1, 1);
    EXPECT_EQ(inb(0x60), 0x9E);
    EXPECT_EQ(inb(0x60), 0x9E) << "a second read gives the same byte";
    EXPECT_EQ(sim::keyboard_bytes_left(), 0u);
    irq_restore(saved);
}

TEST_F(SimInterrupts, ProgramHandlerOnKeyboardVectorGetsOneIrqPerByte) {
    static std::vector<uint8_t> got;
    got.clear();
    struct Local {
        static void keys() {
            got.push_back(inb(0x60));
            outb(0x20, 0x20);
        }
    };
    // The bytes wait while the host's handler holds vector 9; any function
    // of the program installed there receives them, one interrupt each, and
    // once the host's is back the rest wait again.
    sim::reset(sim::Config{});
    sim::keyboard_queue({0x01, 0x81, 0x1C, 0x9C});
    sim::advance_ns(5000000);
    EXPECT_TRUE(got.empty());
    SavedVector host;
    dpmi_get_vector(9, &host);
    uint32_t saved = irq_save_disable();
    dpmi_set_vector(9, code_selector(), isr_offset(Local::keys));
    irq_restore(saved);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x01}));
    sim::advance_ns(2500000);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x01, 0x81, 0x1C}));
    dpmi_set_vector(9, host.selector, host.offset);
    sim::advance_ns(50000000);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x01, 0x81, 0x1C})) << "bytes went on to the host's handler";
    EXPECT_EQ(sim::keyboard_bytes_left(), 1u);
}

TEST_F(SimInterrupts, HostHandlerConsumesKeyboardBytes) {
    // A byte latched for keyboard_entry and then met by the host's handler
    // is taken and acknowledged, and the next byte follows.
    sim::keyboard_queue({0x1E, 0x9E});
    uint32_t saved = irq_save_disable();
    dpmi_set_vector(9, code_selector(), isr_offset(keyboard_entry));
    inb(0x61);
    sim::Vector init = sim::initial_vector(9);
    dpmi_set_vector(9, init.selector, init.offset);
    irq_restore(saved);
    EXPECT_EQ(sim::pic_in_service(), 0);
    EXPECT_EQ(inb(0x64) & 1, 0);
    EXPECT_EQ(sim::keyboard_bytes_left(), 1u);
}

TEST_F(SimInterrupts, VectorsRestoreExactlyAndInitialHandlersAreDistinct) {
    for (int i = 0; i < 256; ++i) {
        sim::Vector v = sim::vector(uint8_t(i));
        sim::Vector init = sim::initial_vector(uint8_t(i));
        EXPECT_EQ(v.selector, init.selector);
        EXPECT_EQ(v.offset, init.offset);
        if (i > 0) { EXPECT_NE(init.offset, sim::initial_vector(uint8_t(i - 1)).offset); }
        EXPECT_NE(init.selector, code_selector());
    }
    EXPECT_NE(code_selector(), data_selector());
    EXPECT_NE(isr_offset(frame_timer_entry), isr_offset(keyboard_entry));
    EXPECT_NE(isr_offset(keyboard_entry), isr_offset(stopwatch_entry));
    EXPECT_EQ(isr_offset(keyboard_entry), isr_offset(keyboard_entry));

    SavedVector saved;
    dpmi_get_vector(8, &saved);
    dpmi_set_vector(8, code_selector(), isr_offset(stopwatch_entry));
    dpmi_set_vector(8, saved.selector, saved.offset);
    EXPECT_EQ(sim::vector(8).selector, sim::initial_vector(8).selector);
    EXPECT_EQ(sim::vector(8).offset, sim::initial_vector(8).offset);
}

// The host's handler on vector 8 is the BIOS's: it counts the tick at
// 0040:006Ch, and the day's last one starts the count again with the
// midnight flag at 0040:0070h set.
TEST_F(SimInterrupts, BiosTimerHandlerCountsTheTickAndTheDay) {
    struct Case {
        uint32_t count, want_count;
        uint8_t want_flag;
    };
    for (Case c : {Case{10, 11, 0}, Case{0x1800AE, 0x1800AF, 0}, Case{0x1800AF, 0, 1}}) {
        sim::reset();
        volatile uint32_t& count = *(volatile uint32_t*)linear_address(0x46C);
        volatile uint8_t& flag = *(volatile uint8_t*)linear_address(0x470);
        count = c.count;
        flag = 0;
        sim::advance_ns(period_ns(65536) + 1000);
        EXPECT_EQ(count, c.want_count) << c.count;
        EXPECT_EQ(flag, c.want_flag) << c.count;
        EXPECT_EQ(sim::pic_in_service(), 0);
    }
}

sim::Delivery watched_delivery;
int watched_deliveries = 0;
void watched_entry() {
    watched_delivery = sim::current_delivery();
    ++watched_deliveries;
    outb(0x20, 0x20);
}

// While the BIOS data area is watched, the program's accesses there (and
// only there) are instruction boundaries: the IRQ raised at the second one
// is taken before it when the flag is set, as if between two instructions,
// and waits for irq_restore when it is clear.
TEST_F(SimInterrupts, WatchedBiosDataAccessesAreInstructionBoundaries) {
    for (bool flag_clear : {false, true}) {
        SCOPED_TRACE(flag_clear ? "interrupts off" : "interrupts on");
        sim::reset();
        watched_deliveries = 0;
        dpmi_set_vector(8, code_selector(), isr_offset(watched_entry));
        volatile uint32_t* count = (volatile uint32_t*)linear_address(0x46C);
        volatile uint8_t* vector_table = (volatile uint8_t*)linear_address(0x20);
        uint32_t saved = flag_clear ? irq_save_disable() : 0;
        if (!sim::watch_bios_data(0, 2)) GTEST_SKIP() << "needs an x86 host";
        uint32_t first = *count;
        (void)*vector_table;  // the same page, outside the area: no boundary
        EXPECT_EQ(watched_deliveries, 0);
        *count = first + 1;
        int after_second = watched_deliveries;
        uint32_t accesses = sim::bios_data_accesses();
        sim::unwatch_bios_data();
        if (flag_clear) {
            EXPECT_EQ(after_second, 0);
            EXPECT_EQ(sim::pic_pending() & 1, 1);
            irq_restore(saved);
        }
        EXPECT_EQ(watched_deliveries, 1);
        EXPECT_EQ(accesses, 2u);
        EXPECT_EQ(*count, first + 1);
        if (!flag_clear) {
            EXPECT_EQ(after_second, 1);
            EXPECT_TRUE(watched_delivery.asynchronous);
            EXPECT_EQ(watched_delivery.open_calls, 0);
        }
        // No boundary after the watch: a request raised now waits for a call.
        sim::schedule_irq_after_calls(0, 1);
        *count = 5;
        EXPECT_EQ(watched_deliveries, 1);
        inb(0x61);
        EXPECT_EQ(watched_deliveries, 2);
    }
}

}  // namespace
