// The frame timer against the simulated PC: install and remove sequences,
// the handler's port accesses, the retrace lock and the frame waits.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"
#include "vorn/services/frame_timer.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::out_line;
using trace_tools::pit_load_lines;
using trace_tools::entry_vector_line;
using trace_tools::set_vector_line;

const uint8_t kRetrace = 0x08;

// The platform events of the trace (port accesses, DPMI calls, interrupts).
std::vector<std::string> events(const std::vector<std::string>& trace = sim::trace()) {
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        if (line.rfind("in ", 0) == 0 || line.rfind("out ", 0) == 0 ||
            line.rfind("dpmi ", 0) == 0 || line.rfind("irq ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// True for a read of input status 1; its value goes to *value.
bool status_read(const std::string& line, unsigned* value) {
    unsigned port = 0;
    return sscanf(line.c_str(), "in 0x%x 0x%x", &port, value) == 2 && port == 0x3da;
}

// Skips the reads of input status 1 from ev[*i] on that show no retrace;
// returns how many there were, with *i at the first line after them.
size_t retrace_wait_reads(const std::vector<std::string>& ev, size_t* i) {
    unsigned value = 0;
    size_t clear_reads = 0;
    while (*i < ev.size() && status_read(ev[*i], &value) && !(value & kRetrace)) {
        ++*i;
        clear_reads++;
    }
    return clear_reads;
}

// Lets virtual time pass until frame_ticks reaches `target`.
void run_until_ticks(uint32_t target) {
    for (int i = 0; i < 200000 && frame_ticks != target; i++) sim::advance_ns(20000);
    ASSERT_EQ(frame_ticks, target);
}

// Lets virtual time pass until the retrace bit reads as `level`.
void run_until_retrace(bool level) {
    for (int i = 0; i < 200000; i++) {
        if (((inb(0x3DA) & kRetrace) != 0) == level) return;
        sim::advance_ns(2000);
    }
    FAIL() << "input status 1 never showed retrace = " << level;
}

class FrameTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        frame_timer_init();
    }
};

TEST_F(FrameTimerTest, InstallSavesVectorSetsHandlerThenStartsPitAtRetraceEdge) {
    frame_timer_install(16500);

    std::vector<std::string> ev = events();
    ASSERT_GE(ev.size(), 6u);
    EXPECT_EQ(ev[0].rfind("dpmi 0x0204 bl=0x08", 0), 0u) << ev[0];
    EXPECT_EQ(ev[1], entry_vector_line(8, frame_timer_entry));

    // Status reads: retrace bit set* then clear+ then one set, then the PIT.
    size_t i = 2;
    unsigned value = 0;
    while (i < ev.size() && status_read(ev[i], &value) && (value & kRetrace)) i++;
    EXPECT_GE(retrace_wait_reads(ev, &i), 1u);
    ASSERT_LT(i, ev.size());
    ASSERT_TRUE(status_read(ev[i], &value)) << ev[i];
    EXPECT_TRUE(value & kRetrace);
    // Then channel 0's status and count, read back for the BIOS clock just
    // before the load, and the load.
    std::vector<std::string> rest(ev.begin() + i + 1, ev.end());
    ASSERT_EQ(rest.size(), 7u);
    EXPECT_EQ(rest[0], out_line(0x43, 0xC2));
    for (size_t k = 1; k <= 3; ++k) EXPECT_EQ(rest[k].rfind("in 0x40 ", 0), 0u) << rest[k];
    EXPECT_EQ(std::vector<std::string>(rest.begin() + 4, rest.end()), pit_load_lines(16500));

    EXPECT_EQ(frame_divisor, 16500);
    sim::Vector initial = sim::initial_vector(8);
    EXPECT_EQ(saved_timer_vector.selector, initial.selector);
    EXPECT_EQ(saved_timer_vector.offset, initial.offset);
    EXPECT_EQ(sim::vector(8).selector, code_selector());
    EXPECT_EQ(sim::vector(8).offset, isr_offset(frame_timer_entry));
    EXPECT_EQ(sim::pit().count, 16500u);
    EXPECT_EQ(sim::pit().mode, 2);
}

TEST_F(FrameTimerTest, TickBeforeThePitIsReprogrammedIsServedWithTheNewDivisor) {
    // IRQ 0 at the third platform call of the install: after the vector
    // set, inside the retrace wait, before the install's own PIT load.
    sim::schedule_irq_after_calls(0, 3);
    frame_timer_install(16500);

    std::vector<std::string> ev = events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[1], entry_vector_line(8, frame_timer_entry));
    size_t irq = 0;
    while (irq < ev.size() && ev[irq] != "irq 0") irq++;
    ASSERT_LT(irq, ev.size()) << "no tick during the install";
    EXPECT_GT(irq, 1u);
    // The install waits a whole frame for the next retrace start, so the
    // re-armed (shorter) period may bring a second tick.
    ASSERT_GE(frame_ticks, 1u);
    ASSERT_LE(frame_ticks, 2u);
    // Every tick re-armed the PIT with the divisor being installed, then the
    // install read channel 0 back and loaded it once more at the retrace start.
    std::vector<std::string> writes;
    for (size_t i = irq; i < ev.size(); i++)
        if (ev[i].rfind("out ", 0) == 0) writes.push_back(ev[i]);
    std::vector<std::string> expected;
    for (uint32_t tick = 0; tick < frame_ticks; tick++) {
        for (const std::string& line : pit_load_lines(16500)) expected.push_back(line);
        expected.push_back(out_line(0x20, 0x20));
    }
    expected.push_back(out_line(0x43, 0xC2));
    for (const std::string& line : pit_load_lines(16500)) expected.push_back(line);
    EXPECT_EQ(writes, expected);
}

TEST_F(FrameTimerTest, InstallDuringRetraceWaitsForTheNextRetraceStart) {
    run_until_retrace(true);
    uint64_t in_retrace_at = sim::now_ns();
    sim::trace_clear();

    frame_timer_install(16500);

    std::vector<std::string> ev = events();
    unsigned value = 0;
    ASSERT_GE(ev.size(), 3u);
    ASSERT_TRUE(status_read(ev[2], &value)) << ev[2];
    EXPECT_TRUE(value & kRetrace) << "the first read still sees the old retrace";
    // The PIT starts one frame later (a frame lasts about 14.27 ms), not at once.
    EXPECT_GT(sim::pit().loaded_at_ns, in_retrace_at + 10000000u);
    EXPECT_EQ(sim::pit().count, 16500u);
}

TEST_F(FrameTimerTest, HandlerCountsWaitsForRetraceReloadsPitAndAcknowledges) {
    frame_wait_ticks = 41;
    frame_ticks = 1000;
    frame_timer_install(16500);
    sim::trace_clear();

    run_until_ticks(1001);

    EXPECT_EQ(frame_wait_ticks, 42u);
    std::vector<std::string> ev = events();
    ASSERT_FALSE(ev.empty());
    ASSERT_EQ(ev[0], "irq 0");
    // The period ends about 0.44 ms before the retrace: the handler reads
    // the status until the retrace shows, then re-arms the PIT.
    size_t i = 1;
    unsigned value = 0;
    EXPECT_GE(retrace_wait_reads(ev, &i), 1u);
    ASSERT_LT(i, ev.size());
    ASSERT_TRUE(status_read(ev[i], &value)) << ev[i];
    EXPECT_TRUE(value & kRetrace);
    std::vector<std::string> expected = {out_line(0x43, 0x34), out_line(0x40, 0x74),
                                         out_line(0x40, 0x40), out_line(0x20, 0x20)};
    std::vector<std::string> rest(ev.begin() + i + 1, ev.end());
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(sim::pit().count, 16500u);
    EXPECT_EQ(sim::pit().mode, 2);
    EXPECT_EQ(sim::pic_in_service(), 0);
}

TEST_F(FrameTimerTest, HandlerEnteredDuringRetraceReArmsAtOnce) {
    // In a child with an alarm: a handler that waited for the next retrace
    // here would always find the next IRQ 0 pending and never let go.
    sim::RunOutcome outcome = sim::run([]() -> int {
        alarm(10);
        frame_timer_install(16500);
        frame_wait(1);  // returns just after a retrace has begun
        if (!(inb(0x3DA) & kRetrace)) return 3;  // premise: the retrace is still on
        sim::schedule_irq(0, sim::now_ns());
        sim::advance_ns(1);
        return 0;
    });
    ASSERT_TRUE(outcome.completed) << "signal " << outcome.signal;
    ASSERT_EQ(outcome.status, 0);

    std::vector<std::string> ev = events(outcome.trace);
    ASSERT_GE(ev.size(), 6u);
    std::vector<std::string> last(ev.end() - 6, ev.end());
    EXPECT_EQ(last[0], "irq 0");
    unsigned value = 0;
    ASSERT_TRUE(status_read(last[1], &value)) << last[1];
    EXPECT_TRUE(value & kRetrace);
    std::vector<std::string> expected = {out_line(0x43, 0x34), out_line(0x40, 0x74),
                                         out_line(0x40, 0x40), out_line(0x20, 0x20)};
    EXPECT_EQ(std::vector<std::string>(last.begin() + 2, last.end()), expected);
}

TEST_F(FrameTimerTest, HandlerReloadsTheInstalledDivisor) {
    frame_timer_install(0x3E80);  // 16000: still a little shorter than a frame
    sim::trace_clear();
    run_until_ticks(1);
    std::vector<std::string> ev = events();
    ASSERT_GE(ev.size(), 4u);
    std::vector<std::string> tail(ev.end() - 4, ev.end());
    std::vector<std::string> expected = pit_load_lines(0x3E80);
    expected.push_back(out_line(0x20, 0x20));
    EXPECT_EQ(tail, expected);
}

TEST_F(FrameTimerTest, RemoveRestoresVectorAndStandardRate) {
    frame_timer_install(16500);
    sim::trace_clear();

    frame_timer_remove();

    sim::Vector initial = sim::initial_vector(8);
    std::vector<std::string> expected = {set_vector_line(8, initial.selector, initial.offset)};
    for (const std::string& line : pit_load_lines(0)) expected.push_back(line);
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(sim::vector(8).selector, initial.selector);
    EXPECT_EQ(sim::vector(8).offset, initial.offset);
    EXPECT_EQ(sim::pit().count, 65536u);
    EXPECT_EQ(sim::pit().mode, 2);
}

TEST_F(FrameTimerTest, CountersSurviveRemoveAndReinstall) {
    frame_timer_install(16500);
    run_until_ticks(3);
    frame_timer_remove();
    uint32_t wait_ticks = frame_wait_ticks;
    EXPECT_EQ(wait_ticks, 3u);

    // No frame ticks while removed, though the PIT still interrupts once
    // (54.9 ms); the next pulse comes well after the install below.
    sim::advance_ns(60000000);
    EXPECT_EQ(frame_ticks, 3u);

    frame_timer_install(16500);
    EXPECT_EQ(frame_ticks, 3u);
    EXPECT_EQ(frame_wait_ticks, wait_ticks);
    // The second install saved the original handler, not the frame timer.
    EXPECT_EQ(saved_timer_vector.offset, sim::initial_vector(8).offset);
    run_until_ticks(5);
    EXPECT_EQ(frame_wait_ticks, 5u);
    frame_timer_remove();
    EXPECT_EQ(sim::vector(8).offset, sim::initial_vector(8).offset);
    EXPECT_EQ(sim::vector(8).selector, sim::initial_vector(8).selector);
}

// frame_wait(n) called `idle` ticks after the previous return ends
// `expected` ticks after that return.
struct WaitCase {
    uint32_t n;
    uint32_t idle;
    uint32_t expected;
};

class FrameWaitTest : public FrameTimerTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(FrameWaitTest, ReturnsJustAfterTheRightTick) {
    const WaitCase& c = GetParam();
    frame_timer_install(16500);
    frame_wait(1);
    uint32_t returned_at = frame_ticks;
    ASSERT_EQ(frame_wait_ticks, 0u);
    run_until_ticks(returned_at + c.idle);
    sim::trace_clear();

    frame_wait(c.n);

    EXPECT_EQ(frame_ticks - returned_at, c.expected);
    EXPECT_EQ(frame_wait_ticks, 0u);
    // It returns straight after the handler of the last tick.
    std::vector<std::string> ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), out_line(0x20, 0x20));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameWaitTest,
                         ::testing::Values(WaitCase{1, 0, 1}, WaitCase{1, 3, 4},
                                           WaitCase{2, 0, 2}, WaitCase{3, 0, 3},
                                           WaitCase{3, 1, 3}, WaitCase{3, 2, 3},
                                           WaitCase{3, 4, 5}, WaitCase{0, 0, 1},
                                           WaitCase{0, 2, 3}));

TEST_F(FrameTimerTest, TicksGetIsLowSixteenBitsAndResetClears) {
    frame_ticks = 69999;
    frame_timer_install(16500);
    run_until_ticks(70000);
    EXPECT_EQ(frame_ticks_get(), 4464);

    frame_ticks = 0xFFFFFFFFu;
    run_until_ticks(0);
    EXPECT_EQ(frame_ticks_get(), 0);
    run_until_ticks(1);

    frame_ticks_reset();
    EXPECT_EQ(frame_ticks, 0u);
    EXPECT_EQ(frame_ticks_get(), 0);
    // The reset leaves the wait counter alone.
    EXPECT_NE(frame_wait_ticks, 0u);
}

}  // namespace
