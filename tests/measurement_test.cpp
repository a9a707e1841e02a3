// The measurement run against the simulated PC: the mode under test, the two
// timed phases in order, the counts they store, text mode at the end, and the
// refused VESA mode.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <ostream>
#include <string>
#include <vector>

#include "app/measurement.h"
#include "app/settings.h"
#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "vorn/display/screen.h"
#include "vorn/pc/flush.h"
#include "vorn/pc/pc.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::find_prefix;
using trace_tools::hex4;
using trace_tools::load_pit;
using trace_tools::rfind_prefix;
using trace_tools::starts_with;

using Lines = std::vector<std::string>;

std::string mode_set_prefix(int32_t mode) {
    if (mode == 0x13) return "int10 ax=0x0013 ";
    return "int10 ax=0x4f02 bx=" + hex4(static_cast<unsigned>(mode)) + " ";
}

const std::string kTextMode = "int10 ax=0x0003 ";
const std::string kGetTimer = "dpmi 0x0204 bl=0x08";

std::string install_line() { return trace_tools::entry_vector_line(8, stopwatch_entry); }

// The vector-8 and PIT lines of a trace, and the mode sets.
Lines timer_and_mode_lines(const Lines& trace) {
    Lines out;
    for (const auto& line : trace) {
        if (starts_with(line, "dpmi 0x0204 bl=0x08") || starts_with(line, "dpmi 0x0205 bl=0x08") ||
            starts_with(line, "out 0x43 ") || starts_with(line, "out 0x40 ")) {
            out.push_back(line.substr(0, 19) == "dpmi 0x0204 bl=0x08" ? kGetTimer : line);
        } else if (starts_with(line, "int10 ax=0x0013 ") || starts_with(line, "int10 ax=0x0003 ") ||
                   starts_with(line, "int10 ax=0x4f02 ")) {
            out.push_back(line.substr(0, line.find(" ->")));
        }
    }
    return out;
}

// The phases as windows of the trace: from each install of the stopwatch to
// the restore of vector 8 that follows.
struct Window {
    long install = -1, restore = -1;
};

std::vector<Window> phases(const Lines& trace) {
    std::vector<Window> out;
    const std::string install = install_line();
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] != install) continue;
        Window w;
        w.install = static_cast<long>(i);
        for (size_t j = i + 1; j < trace.size(); ++j) {
            if (starts_with(trace[j], "dpmi 0x0205 bl=0x08")) {
                w.restore = static_cast<long>(j);
                break;
            }
        }
        out.push_back(w);
    }
    return out;
}

int irq0_in(const Lines& trace, const Window& w) {
    int n = 0;
    for (long i = w.install + 1; i <= w.restore; ++i) n += trace[i] == "irq 0";
    return n;
}

// ---- a second interrupt source that watches the phases ---------------------
// Installed on vector 9 and raised again at every platform call, it sees each
// stopwatch install at the first call after it (in the retrace wait), and
// acts there as interrupt code may: it records what the previous phase left
// behind, prepares the memory the next kernel works on, and optionally
// writes the shared tick count as the handler of a very long run would have.
struct PhaseObserver {
    int phases_seen = 0;
    bool was_installed = false;
    bool preset = false;
    uint32_t preset_ticks[2] = {0, 0};
    uint32_t flushes_at_start[2] = {0, 0};
    bool target_zero_at_start[2] = {false, false};
};
PhaseObserver observer;

uint8_t* phase_target() {
    return RunResults.main_memory ? RunResults.test_buffer : sim::video_window();
}

bool all_bytes(const uint8_t* p, size_t n, uint8_t v) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v) return false;
    }
    return true;
}

extern "C" void observer_entry(void) {
    const sim::Vector v8 = sim::vector(8);
    const bool installed = v8.selector == code_selector() && v8.offset == isr_offset(stopwatch_entry);
    if (installed && !observer.was_installed && observer.phases_seen < 2) {
        const int phase = observer.phases_seen++;
        observer.flushes_at_start[phase] = sim_flush_count;
        observer.target_zero_at_start[phase] = all_bytes(phase_target(), 65536, 0);
        // Marks the write kernel must wipe out and the read kernel keep.
        memset(phase_target(), phase == 0 ? 0xEE : 0xFF, 65536);
        if (observer.preset) stopwatch_ticks = observer.preset_ticks[phase];
    }
    observer.was_installed = installed;
    outb(0x20, 0x20);
    if (observer.phases_seen < 2) sim::schedule_irq_after_calls(1, 1);
}

void start_observer() {
    observer = PhaseObserver();
    dpmi_set_vector(9, code_selector(), isr_offset(observer_entry));
    sim::schedule_irq_after_calls(1, 1);
}

// ---- fixture ---------------------------------------------------------------

class Measurement : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        saved_mode_ = test_mode;
        test_mode = 0x13;
        RunResults.main_memory = 0;
        RunResults.write_frames = 7.0;  // must be replaced
        RunResults.read_frames = 9.0;
        memset(RunResults.test_buffer, 0, sizeof RunResults.test_buffer);
    }
    void TearDown() override {
        test_mode = saved_mode_;
        RunResults.main_memory = 0;
        RunResults.write_frames = 0.0;
        RunResults.read_frames = 0.0;
        memset(RunResults.test_buffer, 0, sizeof RunResults.test_buffer);
        text_mode_active = 1;
    }
    int32_t saved_mode_ = 0x13;
};

struct RunCase {
    const char* name;
    int32_t mode;
    bool main_memory;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }


class MeasurementRun : public Measurement, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MeasurementRun, SetsTheModeTimesWriteThenReadAndEndsInTextMode) {
    const RunCase& c = GetParam();
    test_mode = c.mode;
    RunResults.main_memory = c.main_memory ? 1 : 0;
    const sim::Vector timer = sim::vector(8);
    start_observer();
    sim::trace_clear();

    run_measurement();

    const Lines trace = sim::trace();
    char restore[80];
    snprintf(restore, sizeof restore, "dpmi 0x0205 bl=0x08 cx=0x%04x edx=0x%08x", timer.selector,
             timer.offset);
    const Lines phase = {kGetTimer,       install_line(),  "out 0x43 0x34", "out 0x40 0x95",
                         "out 0x40 0x42", restore,         "out 0x43 0x34", "out 0x40 0x00",
                         "out 0x40 0x00"};
    Lines expected = {mode_set_prefix(c.mode).substr(0, mode_set_prefix(c.mode).size() - 1)};
    expected.insert(expected.end(), phase.begin(), phase.end());
    expected.insert(expected.end(), phase.begin(), phase.end());
    expected.push_back(kTextMode.substr(0, kTextMode.size() - 1));
    EXPECT_EQ(timer_and_mode_lines(trace), expected);

    EXPECT_EQ(text_mode_active, 1);
    EXPECT_EQ(sim::vga().bios_mode, 3);
    EXPECT_EQ(sim::vga().vbe_mode, 0);
    EXPECT_TRUE(sim::interrupts_enabled());

    // Which kernels ran in which phase: the write phase wiped out the marks
    // that the observer put down at its start, the read phase kept them.
    ASSERT_EQ(observer.phases_seen, 2);
    EXPECT_TRUE(observer.target_zero_at_start[1]) << "the first phase did not write its whole range";
    EXPECT_TRUE(all_bytes(phase_target(), 16384, 0xFF)) << "the second phase wrote";
    EXPECT_EQ(observer.flushes_at_start[0], 0u);
    EXPECT_EQ(observer.flushes_at_start[1], c.main_memory ? 1024u : 0u);
    EXPECT_EQ(sim::flush_count(), c.main_memory ? 2048u : 0u);
    if (!c.main_memory) {
        // The main-memory buffer is not touched when video memory is measured.
        EXPECT_TRUE(all_bytes(RunResults.test_buffer, sizeof RunResults.test_buffer, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MeasurementRun,
                         ::testing::Values(RunCase{"mode13h_video", 0x13, false},
                                           RunCase{"mode13h_main", 0x13, true},
                                           RunCase{"vesa101_video", 0x101, false},
                                           RunCase{"vesa107_main", 0x107, true}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(Measurement, EachPhaseStoresTheInterruptsOfItsOwnWindow) {
    // Interrupts every 700 us over 60 ms fall into both retrace waits; the
    // PIT at divisor 1000 (838 us) adds its own before the first 70 Hz load.
    load_pit(1000);
    for (int k = 1; k <= 85; ++k) sim::schedule_irq(0, sim::now_ns() + 700000ull * k);
    sim::trace_clear();

    run_measurement();

    const Lines trace = sim::trace();
    const std::vector<Window> w = phases(trace);
    ASSERT_EQ(w.size(), 2u);
    const int write_irqs = irq0_in(trace, w[0]);
    const int read_irqs = irq0_in(trace, w[1]);
    EXPECT_GT(write_irqs, 0);
    EXPECT_GT(read_irqs, 0);
    EXPECT_EQ(RunResults.write_frames, static_cast<double>(write_irqs));
    EXPECT_EQ(RunResults.read_frames, static_cast<double>(read_irqs));
}

TEST_F(Measurement, NoInterruptsStoreZero) {
    // From the reset the PIT's next 18.2 Hz tick is 54.9 ms away, beyond both
    // retrace waits.
    sim::trace_clear();
    run_measurement();
    for (const auto& line : sim::trace()) ASSERT_NE(line, "irq 0");
    EXPECT_EQ(RunResults.write_frames, 0.0);
    EXPECT_EQ(RunResults.read_frames, 0.0);
}

TEST_F(Measurement, CountsOfTwoToTheThirtyOneAndMoreAreStoredAsPositive) {
    // The observer writes the count in each phase as the handler of a very
    // long phase would have left it; no 70 Hz interrupt follows (checked).
    RunResults.main_memory = 1;
    start_observer();
    observer.preset = true;
    observer.preset_ticks[0] = 0x80000000u;
    observer.preset_ticks[1] = 0xFFFFFFFFu;
    sim::trace_clear();

    run_measurement();

    ASSERT_EQ(observer.phases_seen, 2);
    for (const auto& line : sim::trace()) ASSERT_NE(line, "irq 0");
    EXPECT_EQ(RunResults.write_frames, 2147483648.0);
    EXPECT_EQ(RunResults.read_frames, 4294967295.0);
}

// ---- a refused VESA mode ------------------------------------------------------

struct RefusedCase {
    const char* name;
    sim::Vbe vbe;
    int32_t mode;
    bool main_memory;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }


class MeasurementRefused : public Measurement, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MeasurementRefused, EndsWithTheMessageBeforeAnyStopwatchStart) {
    const RefusedCase& c = GetParam();
    sim::Config config;
    config.vbe = c.vbe;
    config.vbe_modes = {0x100, 0x101};  // 0x103 and up refused
    sim::reset(config);
    test_mode = c.mode;
    RunResults.main_memory = c.main_memory ? 1 : 0;

    const sim::RunOutcome out = sim::run([] {
        run_measurement();
        return 0;
    });

    EXPECT_EQ(out.signal, 0);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, "\nVESA mode not supported\n");
    EXPECT_EQ(find_prefix(out.trace, "dpmi 0x0204"), -1);
    EXPECT_EQ(find_prefix(out.trace, "dpmi 0x0205"), -1);
    EXPECT_EQ(find_prefix(out.trace, "out 0x43 "), -1);
    EXPECT_EQ(out.vga.bios_mode, 3);
    EXPECT_EQ(out.vga.vbe_mode, 0);
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(rfind_prefix(out.trace, "exit "), static_cast<long>(out.trace.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, MeasurementRefused,
    ::testing::Values(RefusedCase{"mode_not_offered", sim::Vbe::v20, 0x103, false},
                      RefusedCase{"mode_not_offered_with_m", sim::Vbe::v20, 0x105, true},
                      RefusedCase{"vbe12_card", sim::Vbe::v12, 0x107, false},
                      RefusedCase{"no_vbe_with_m", sim::Vbe::none, 0x101, true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
