// The 70 Hz stopwatch against the simulated PC: its port and DPMI sequence,
// what it counts, and what it puts back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <ostream>
#include <string>
#include <vector>

#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "vorn/services/frame_timer.h"
#include "vorn/pc/pc.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::count_lines;
using trace_tools::find;
using trace_tools::load_pit;
using trace_tools::starts_with;

// 1193182 Hz / 17045: one stopwatch tick in nanoseconds.
constexpr double kTickNs = 17045.0 * 1e9 / 1193182.0;

std::string install_line() { return trace_tools::entry_vector_line(8, stopwatch_entry); }

bool is_status_read(const std::string& line) { return starts_with(line, "in 0x3da 0x"); }

// Bit 3 of the value an input-status read shows.
bool retrace_bit(const std::string& line) { return (trace_tools::line_value(line) & 0x08) != 0; }

bool in_retrace() { return (inb(0x3DA) & 0x08) != 0; }

// Moves the clock until the retrace bit reads `wanted`.
void wait_retrace_bit(bool wanted) {
    while (in_retrace() != wanted) sim::advance_ns(2000);
}

class Stopwatch : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }

    // Interrupt lines between the stopwatch's install and the restore that
    // follows it, in the trace as it stands.
    int interrupts_while_installed(const std::string& restore) {
        const auto& trace = sim::trace();
        int install = find(trace, install_line());
        EXPECT_GE(install, 0);
        int back = find(trace, restore, install + 1);
        EXPECT_GT(back, install);
        if (install < 0 || back < 0) return -1;
        return count_lines(trace, "irq 0", install + 1, back + 1);
    }
};

TEST_F(Stopwatch, StartThenStopTracesTheFixedSequenceAndCountsZero) {
    const sim::Vector before = sim::vector(8);
    wait_retrace_bit(false);  // in the display period: the first wait ends at once
    sim::trace_clear();

    stopwatch_start();
    const uint32_t ticks = stopwatch_stop();
    EXPECT_EQ(ticks, 0u);

    const std::vector<std::string> trace = sim::trace();
    for (const auto& line : trace) EXPECT_NE(line, "irq 0");
    ASSERT_GE(trace.size(), 10u);
    char get_line[80];
    snprintf(get_line, sizeof get_line, "dpmi 0x0204 bl=0x08 -> cx=0x%04x edx=0x%08x", before.selector,
             before.offset);
    EXPECT_EQ(trace[0], get_line);
    EXPECT_EQ(trace[1], install_line());
    // The retrace reads: the first (bit 3 clear) ends the wait for a clear
    // bit; then clear reads until one shows the bit set, which is the last.
    size_t i = 2;
    ASSERT_TRUE(is_status_read(trace[i])) << trace[i];
    EXPECT_FALSE(retrace_bit(trace[i++]));
    while (i < trace.size() && is_status_read(trace[i]) && !retrace_bit(trace[i])) ++i;
    ASSERT_LT(i, trace.size());
    ASSERT_TRUE(is_status_read(trace[i])) << trace[i];
    EXPECT_TRUE(retrace_bit(trace[i]));
    ++i;
    const std::vector<std::string> rest(trace.begin() + i, trace.end());
    const std::vector<std::string> expected = {
        "out 0x43 0x34", "out 0x40 0x95", "out 0x40 0x42",
        trace_tools::set_vector_line(8, before.selector, before.offset),
        "out 0x43 0x34", "out 0x40 0x00", "out 0x40 0x00",
    };
    EXPECT_EQ(rest, expected);
}

TEST_F(Stopwatch, StartedInsideARetraceWaitsForTheNextOne) {
    wait_retrace_bit(true);
    sim::trace_clear();
    stopwatch_start();
    std::vector<bool> reads;
    for (const auto& line : trace_tools::without_handlers(sim::trace())) {
        if (is_status_read(line)) reads.push_back(retrace_bit(line));
    }
    // Returns at the start of a retrace: the bit is still set right after.
    EXPECT_TRUE(in_retrace());
    stopwatch_stop();
    // Set while the old retrace lasts, then clear, then set again at the next.
    ASSERT_GE(reads.size(), 3u);
    size_t i = 0;
    while (i < reads.size() && reads[i]) ++i;
    EXPECT_GE(i, 1u) << "the retrace in progress must be waited out";
    ASSERT_LT(i, reads.size());
    while (i < reads.size() && !reads[i]) ++i;
    EXPECT_EQ(i + 1, reads.size()) << "the wait ends at the first set bit";
}

TEST_F(Stopwatch, StartLeavesThePitAtSeventyHertzAndTheHandlerOnVectorEight) {
    stopwatch_start();
    const sim::Pit pit = sim::pit();
    EXPECT_EQ(pit.count, 17045u);
    EXPECT_EQ(pit.mode, 2);
    EXPECT_EQ(pit.control, 0x34);
    EXPECT_FALSE(pit.waiting_high);
    EXPECT_EQ(sim::vector(8).selector, code_selector());
    EXPECT_EQ(sim::vector(8).offset, isr_offset(stopwatch_entry));
    EXPECT_TRUE(sim::interrupts_enabled());
    stopwatch_stop();
    EXPECT_TRUE(sim::interrupts_enabled());
}

// Interrupts placed by the test while the stopwatch runs, `spacing_ns` apart;
// `run_ns` of time in all between the start's return and the stop.
struct CountCase {
    const char* name;
    int placed;
    uint64_t spacing_ns;
    uint64_t run_ns;
    uint32_t expected;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }


class StopwatchCounts : public Stopwatch, public ::testing::WithParamInterface<CountCase> {};

TEST_P(StopwatchCounts, ReturnsTheInterruptsBetweenInstallAndRestore) {
    const CountCase& c = GetParam();
    const sim::Vector before = sim::vector(8);
    wait_retrace_bit(false);
    sim::trace_clear();

    stopwatch_start();
    const uint64_t started = sim::now_ns();
    for (int k = 0; k < c.placed; ++k) {
        sim::schedule_irq(0, sim::now_ns() + c.spacing_ns / 2);
        sim::advance_ns(c.spacing_ns);
    }
    const uint64_t spent = sim::now_ns() - started;
    if (spent < c.run_ns) sim::advance_ns(c.run_ns - spent);
    const uint32_t ticks = stopwatch_stop();

    EXPECT_EQ(ticks, c.expected);
    EXPECT_EQ(static_cast<int>(ticks),
              interrupts_while_installed(trace_tools::set_vector_line(8, before.selector, before.offset)));
    EXPECT_EQ(sim::vector(8).selector, before.selector);
    EXPECT_EQ(sim::vector(8).offset, before.offset);
    EXPECT_EQ(sim::pic_in_service(), 0);
}

// 70 Hz ticks fall at 14.285 ms, 28.57 ms, ...; the run lengths sit well
// between two of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopwatchCounts,
    ::testing::Values(
        CountCase{"nothing", 0, 0, 1000000, 0},
        CountCase{"one_placed", 1, 100000, 1000000, 1},
        CountCase{"three_placed", 3, 100000, 1000000, 3},
        CountCase{"forty_placed", 40, 200000, 10000000, 40},
        CountCase{"one_second_at_70_hz", 0, 0, 1007000000, 70},
        CountCase{"placed_and_70_hz", 5, 1000000, 1007000000, 75}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST_F(Stopwatch, HandlerEndsEachInterruptAndTouchesNothingElse) {
    stopwatch_start();
    sim::trace_clear();
    for (int k = 0; k < 3; ++k) {
        sim::schedule_irq(0, sim::now_ns() + 10000);
        sim::advance_ns(20000);
        EXPECT_EQ(sim::pic_in_service(), 0);
    }
    const std::vector<std::string> trace = sim::trace();
    stopwatch_stop();
    const std::vector<std::string> expected = {
        "irq 0", "out 0x20 0x20", "irq 0", "out 0x20 0x20", "irq 0", "out 0x20 0x20"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(sim::pit().count, 65536u);
}

TEST_F(Stopwatch, InterruptAtTheOldRateDuringTheRetraceWaitIsCounted) {
    // As under the frame timer: the PIT runs at 16500 (13.83 ms) and is no
    // longer reloaded once the stopwatch holds the vector. Started at the
    // beginning of a retrace, the wait lasts nearly a whole frame.
    wait_retrace_bit(false);
    wait_retrace_bit(true);
    load_pit(16500);
    const sim::Vector before = sim::vector(8);
    sim::trace_clear();

    stopwatch_start();
    const uint32_t ticks = stopwatch_stop();

    const auto& trace = sim::trace();
    const int install = find(trace, install_line());
    const int programmed = find(trace, "out 0x40 0x95", install + 1);
    ASSERT_GT(programmed, install);
    const int during_wait = count_lines(trace, "irq 0", install + 1, programmed);
    EXPECT_GE(during_wait, 1);
    EXPECT_EQ(ticks, static_cast<uint32_t>(during_wait));
    EXPECT_EQ(static_cast<int>(ticks),
              interrupts_while_installed(trace_tools::set_vector_line(8, before.selector, before.offset)));
}

TEST_F(Stopwatch, InterruptPlacedInsideTheWaitIsCounted) {
    wait_retrace_bit(false);
    wait_retrace_bit(true);
    // The wait from here lasts most of a frame: 2 ms on is well inside it.
    sim::schedule_irq(0, sim::now_ns() + 2000000);
    sim::trace_clear();
    stopwatch_start();
    EXPECT_EQ(stopwatch_stop(), 1u);
    const auto& trace = sim::trace();
    const int install = find(trace, install_line());
    const int irq = find(trace, "irq 0");
    const int programmed = find(trace, "out 0x40 0x95");
    EXPECT_LT(install, irq);
    EXPECT_LT(irq, programmed);
}

TEST_F(Stopwatch, InterruptBeforeTheInstallIsNotCounted) {
    // Due at the very next platform call, the 0x0204 read: the vector still
    // holds the previous handler, which takes it.
    wait_retrace_bit(false);
    sim::trace_clear();
    sim::schedule_irq_after_calls(0, 1);
    stopwatch_start();
    EXPECT_EQ(sim::pic_pending() & 1, 0);
    EXPECT_EQ(stopwatch_stop(), 0u);
    for (const auto& line : sim::trace()) EXPECT_NE(line, "irq 0");
}

TEST_F(Stopwatch, TwoPairsEachCountFromZeroAndRestoreTheirOwnHandler) {
    const sim::Vector original = sim::vector(8);

    stopwatch_start();
    for (int k = 0; k < 2; ++k) {
        sim::schedule_irq(0, sim::now_ns() + 10000);
        sim::advance_ns(20000);
    }
    EXPECT_EQ(stopwatch_stop(), 2u);
    EXPECT_EQ(sim::vector(8).selector, original.selector);
    EXPECT_EQ(sim::vector(8).offset, original.offset);

    // Another handler holds vector 8 at the second start, as the frame timer
    // does in the program.
    dpmi_set_vector(8, code_selector(), isr_offset(frame_timer_entry));
    stopwatch_start();
    sim::schedule_irq(0, sim::now_ns() + 10000);
    sim::advance_ns(20000);
    EXPECT_EQ(stopwatch_stop(), 1u);
    EXPECT_EQ(sim::vector(8).selector, code_selector());
    EXPECT_EQ(sim::vector(8).offset, isr_offset(frame_timer_entry));
    EXPECT_EQ(stopwatch_saved_vector.offset, isr_offset(frame_timer_entry));
}

TEST_F(Stopwatch, StopLeavesEveryOtherVectorAsItWas) {
    stopwatch_start();
    stopwatch_stop();
    for (int v = 0; v < 256; ++v) {
        const sim::Vector now = sim::vector(static_cast<uint8_t>(v));
        const sim::Vector initial = sim::initial_vector(static_cast<uint8_t>(v));
        EXPECT_EQ(now.selector, initial.selector) << "vector " << v;
        EXPECT_EQ(now.offset, initial.offset) << "vector " << v;
    }
}

class StopwatchPitBefore : public Stopwatch, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StopwatchPitBefore, StopLeavesThePitAtTheStandardRate) {
    load_pit(GetParam());
    const sim::Vector before = sim::vector(8);
    sim::trace_clear();
    stopwatch_start();
    const uint32_t ticks = stopwatch_stop();
    const sim::Pit pit = sim::pit();
    EXPECT_EQ(pit.count, 65536u);
    EXPECT_EQ(pit.mode, 2);
    EXPECT_FALSE(pit.waiting_high);
    EXPECT_EQ(static_cast<int>(ticks),
              interrupts_while_installed(trace_tools::set_vector_line(8, before.selector, before.offset)));
}

// 0 stands for 65536; 1000 puts many interrupts into the retrace wait.
INSTANTIATE_TEST_SUITE_P(Divisors, StopwatchPitBefore,
                         ::testing::Values(16500u, 0u, 17045u, 1000u));

TEST_F(Stopwatch, CountIsUnsignedThirtyTwoBits) {
    // The handler is the count's only writer while the stopwatch runs; this
    // test stands in for the ticks of a very long run by writing the count
    // in its place, then lets real interrupts carry it past 2^31 and 2^32.
    stopwatch_start();
    stopwatch_ticks = 0x7FFFFFFFu;
    sim::schedule_irq(0, sim::now_ns() + 10000);
    sim::advance_ns(20000);
    EXPECT_EQ(stopwatch_ticks, 0x80000000u);
    stopwatch_ticks = 0xFFFFFFFFu;
    sim::schedule_irq(0, sim::now_ns() + 10000);
    sim::advance_ns(20000);
    EXPECT_EQ(stopwatch_stop(), 0u);
}

}  // namespace
