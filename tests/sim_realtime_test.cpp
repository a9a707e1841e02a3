// The simulated PC's real-time clock: time from the host's monotonic clock,
// interrupts delivered by the host timer signal while the main flow runs its
// own code, never while it is inside the simulated PC. No test here depends
// on how fast the machine is: loops run until what they wait for has
// happened (bounded by a generous host-time limit), and time checks compare
// clocks with each other.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/kernels.h"
#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "tests/support/trace_tools.h"
#include "vorn/pc/pc.h"
#include "vorn/services/frame_timer.h"

namespace {

using trace_tools::load_pit;

uint64_t host_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kGiveUpNs = 20000 * kMs;  // only a broken clock gets near this

// A frame of mode 03h: 449 lines of 31.778 us; the retrace lasts 2 lines.
constexpr uint64_t kFrameNs = 449 * 31778;
constexpr uint64_t kRetraceNs = 2 * 31778;

uint64_t period_ns(uint32_t count) { return uint64_t(count) * 1000000000ull / 1193182; }

// A test handler that allocates nothing (it may run in the signal handler):
// how it was reached, when, and with which interrupt flag.
constexpr int kRecords = 4096;
struct Probe {
    volatile int count;
    sim::Delivery delivery[kRecords];
    uint64_t at_ns[kRecords];
    bool flag_inside[kRecords];
};
Probe probe;

void probe_entry() {
    int i = probe.count;
    if (i < kRecords) {
        probe.delivery[i] = sim::current_delivery();
        probe.at_ns[i] = sim::now_ns();
        probe.flag_inside[i] = sim::interrupts_enabled();
    }
    probe.count = i + 1;
    outb(0x20, 0x20);
}

void install_probe() { dpmi_set_vector(8, code_selector(), isr_offset(probe_entry)); }


// Host time spent with no platform call at all.
void spin_host(uint64_t ns) {
    volatile uint64_t turns = 0;
    uint64_t end = host_ns() + ns;
    while (host_ns() < end) turns = turns + 1;
}

sim::Config real_config() {
    sim::Config config;
    config.clock = sim::Clock::real_time;
    return config;
}

class SimRealTime : public ::testing::Test {
protected:
    void SetUp() override {
        probe.count = 0;
        sim::reset(real_config());
    }
    // Back to the virtual clock: this also stops the host timer.
    void TearDown() override { sim::reset(); }
};

TEST_F(SimRealTime, ClockFollowsTheHostClock) {
    uint64_t outer_start = host_ns();
    uint64_t a = sim::now_ns();
    uint64_t inner_start = host_ns();
    spin_host(20 * kMs);
    uint64_t inner_end = host_ns();
    uint64_t b = sim::now_ns();
    uint64_t outer_end = host_ns();
    EXPECT_GE(b - a, inner_end - inner_start);
    EXPECT_LE(b - a, outer_end - outer_start);
    // A counted call has no fixed cost: the clock does not move by itself.
    uint64_t c = sim::now_ns();
    inb(0x61);
    uint64_t d = sim::now_ns();
    EXPECT_GE(d, c);
    EXPECT_GE(sim::now_ns(), d);
}

TEST_F(SimRealTime, CodeWithoutPlatformCallsReceivesTimerInterrupts) {
    install_probe();
    load_pit(1193);  // about 1 ms
    uint64_t loaded_at = sim::pit().loaded_at_ns;
    uint64_t start = host_ns();
    volatile uint64_t turns = 0;
    while (probe.count < 5 && host_ns() - start < kGiveUpNs) turns = turns + 1;
    int n = probe.count;
    ASSERT_GE(n, 5) << "no timer interrupt reached a loop that makes no platform call";
    for (int i = 0; i < n && i < kRecords; ++i) {
        EXPECT_TRUE(probe.delivery[i].asynchronous) << i;
        EXPECT_EQ(probe.delivery[i].open_calls, 0) << i;
        EXPECT_FALSE(probe.flag_inside[i]) << "the handler runs with interrupts off";
        // Each delivery takes at least one pulse of its own.
        EXPECT_GE(probe.at_ns[i], loaded_at + uint64_t(i + 1) * period_ns(1193)) << i;
    }
    EXPECT_TRUE(sim::interrupts_enabled());
    EXPECT_EQ(sim::pic_in_service(), 0);
    // The trace keeps them, each with its handler's EOI after it.
    trace_tools::Lines t = trace_tools::filter(sim::trace(), {"irq", "out 0x20"});
    ASSERT_GE(t.size(), size_t(2 * n));
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        EXPECT_EQ(t[i], "irq 0") << i;
        EXPECT_EQ(t[i + 1], "out 0x20 0x20") << i;
    }
}

// Main flow inside the simulated PC most of the time, then in code of its
// own: every asynchronous delivery finds no call open; the others happen at
// a call's entry.
TEST_F(SimRealTime, NoInterruptWhileTheMainFlowIsInsideThePlatform) {
    install_probe();
    load_pit(1193);
    uint64_t start = host_ns();
    int async = 0, at_entry = 0;
    while ((async < 3 || at_entry < 3) && host_ns() - start < kGiveUpNs) {
        for (int i = 0; i < 2000; ++i) inb(0x61);
        spin_host(kMs / 2);
        async = at_entry = 0;
        for (int i = 0; i < probe.count && i < kRecords; ++i)
            (probe.delivery[i].asynchronous ? async : at_entry)++;
        if (probe.count >= kRecords) break;
    }
    EXPECT_GE(async, 3);
    EXPECT_GE(at_entry, 3);
    for (int i = 0; i < probe.count && i < kRecords; ++i) {
        if (probe.delivery[i].asynchronous)
            EXPECT_EQ(probe.delivery[i].open_calls, 0) << i;
        else
            EXPECT_EQ(probe.delivery[i].open_calls, 1) << i;
    }
}

TEST_F(SimRealTime, SignalsLandingInsideTheSimulatedPcLeaveTheRequestPending) {
    // advance_ns waits inside the simulated PC: the timer signal lands there
    // all the time and must leave every interrupt to the wait itself.
    install_probe();
    load_pit(1193);
    sim::advance_ns(30 * kMs);
    int n = probe.count;
    ASSERT_GE(n, 1);
    for (int i = 0; i < n && i < kRecords; ++i) {
        EXPECT_FALSE(probe.delivery[i].asynchronous) << i;
        EXPECT_EQ(probe.delivery[i].open_calls, 1) << i;
    }
}

TEST_F(SimRealTime, ClearedInterruptFlagHoldsTheSignalBack) {
    install_probe();
    load_pit(0);  // 54.9 ms
    uint32_t saved = irq_save_disable();
    spin_host(2 * period_ns(65536) + 5 * kMs);
    EXPECT_EQ(probe.count, 0);
    EXPECT_EQ(sim::pic_pending() & 1, 1) << "the missed pulses wait as one request";
    uint64_t restored_at = sim::now_ns();
    irq_restore(saved);
    ASSERT_GE(probe.count, 1);
    EXPECT_GE(probe.at_ns[0], restored_at);
    EXPECT_FALSE(probe.delivery[0].asynchronous) << "taken by irq_restore itself";
    EXPECT_EQ(probe.delivery[0].open_calls, 1);
}

TEST_F(SimRealTime, StopwatchCountsWhileAKernelRuns) {
    // The kernel makes no platform call: only the timer signal can count the
    // ticks that come while it runs. The start counts some of its own at its
    // calls' entries (at the old rate during the retrace wait, which a loaded
    // host stretches past four of them), so the kernels run until four ticks
    // have come during the kernel loop itself.
    // A loaded host can keep the start's poll loop off the processor through
    // every retrace within the wait's bound, and the start then gives up as
    // it must: it is tried again, each try with a trace of its own.
    uint64_t before_start = 0;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        sim::trace_clear();
        before_start = host_ns();
        started = stopwatch_start();
    }
    ASSERT_TRUE(started) << "no retrace start seen in five tries";
    uint64_t after_start = host_ns();
    int kernels = 0;
    uint32_t during_kernels = 0;
    while (during_kernels < 4 && host_ns() - after_start < kGiveUpNs) {
        uint32_t before = stopwatch_ticks;
        write_main_memory();
        during_kernels += stopwatch_ticks - before;
        ++kernels;
    }
    uint32_t ticks = stopwatch_stop();
    uint64_t after_stop = host_ns();
    EXPECT_GE(during_kernels, 4u);
    EXPECT_GE(ticks, during_kernels);
    EXPECT_GE(kernels, 1);
    // No more ticks than 70 Hz periods fit into the run (one may come at the
    // old rate during the retrace wait).
    EXPECT_LE(ticks, (after_stop - before_start) / period_ns(17045) + 2);

    // Every tick is in the trace, between the stopwatch's install and its stop.
    const trace_tools::Lines& t = sim::trace();
    long installed = trace_tools::find(t, trace_tools::set_vector_line(8, code_selector(), isr_offset(stopwatch_entry)));
    ASSERT_GE(installed, 0);
    long stopped = trace_tools::find(t, "dpmi 0x0205 bl=0x08 cx=0x0010 edx=0x00001080", size_t(installed));
    ASSERT_GT(stopped, installed);
    uint32_t irqs = 0;
    for (long i = installed; i < stopped; ++i)
        if (t[i] == "irq 0") {
            ++irqs;
            ASSERT_LT(i + 1, stopped);
            EXPECT_EQ(t[i + 1], "out 0x20 0x20");
        }
    EXPECT_EQ(irqs, ticks);
    EXPECT_EQ(sim::vector(8).offset, sim::initial_vector(8).offset);
    EXPECT_EQ(sim::pit().count, 65536u);
}

TEST_F(SimRealTime, RetraceRepeatsAtTheFramePeriodOfTheRealClock) {
    // Rising edges of bit 3 seen by polling: each lies in a later retrace
    // than the one before, so edges are at least a frame less one retrace apart.
    uint64_t first_host = host_ns();
    uint64_t before[4], after[4];
    int edges = 0;
    bool was_set = (inb(0x3DA) & 0x08) != 0;
    while (edges < 4 && host_ns() - first_host < kGiveUpNs) {
        uint64_t t = sim::now_ns();
        bool set = (inb(0x3DA) & 0x08) != 0;
        uint64_t u = sim::now_ns();
        if (set && !was_set) {
            before[edges] = t;
            after[edges] = u;
            ++edges;
        }
        was_set = set;
    }
    uint64_t last_host = host_ns();
    ASSERT_EQ(edges, 4) << "the retrace bit does not follow the real clock";
    for (int k = 1; k < 4; ++k) EXPECT_GT(after[k] - before[k - 1], kFrameNs - kRetraceNs) << k;
    EXPECT_GT(after[3] - before[0], 3 * kFrameNs - kRetraceNs);
    EXPECT_LE(after[3] - before[0], last_host - first_host);
}

TEST_F(SimRealTime, FrameTimerLocksToTheRetraceFromTheSignalHandler) {
    // The frame timer's handler waits for the retrace with port reads of its
    // own; run from the timer signal it must see the clock move too.
    frame_timer_install(16500);
    uint32_t first = frame_ticks;
    uint64_t start = host_ns();
    volatile uint64_t turns = 0;
    while (frame_ticks - first < 4 && host_ns() - start < kGiveUpNs) turns = turns + 1;
    ASSERT_GE(frame_ticks - first, 4u);
    frame_timer_remove();
    // Every tick: the retrace wait, the PIT re-armed with 16500, then the EOI.
    trace_tools::Lines t = trace_tools::without_status_polls(sim::trace());
    long at = trace_tools::find(t, "irq 0");
    ASSERT_GE(at, 0);
    EXPECT_TRUE(trace_tools::contains_in_order(
        trace_tools::Lines(t.begin() + at, t.end()),
        {"irq 0", "out 0x43 0x34", "out 0x40 0x74", "out 0x40 0x40", "out 0x20 0x20", "irq 0", "out 0x43 0x34",
         "out 0x40 0x74", "out 0x40 0x40", "out 0x20 0x20"}))
        << trace_tools::text(t);
    // And the handler left when a retrace had begun.
    const trace_tools::Lines& full = sim::trace();
    long irq = trace_tools::find(full, "irq 0");
    long reload = trace_tools::find(full, "out 0x43 0x34", size_t(irq));
    ASSERT_GT(reload, irq);
    EXPECT_EQ(full[reload - 1], "in 0x3da 0x09");
}

TEST_F(SimRealTime, RunChildArmsItsOwnTimer) {
    sim::RunOutcome r = sim::run([] {
        install_probe();
        load_pit(1193);
        uint64_t start = host_ns();
        volatile uint64_t turns = 0;
        while (probe.count < 3 && host_ns() - start < kGiveUpNs) turns = turns + 1;
        return probe.count >= 3 && probe.delivery[0].asynchronous ? 0 : 1;
    });
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(std::count(r.trace.begin(), r.trace.end(), std::string("irq 0")), 3);
    EXPECT_EQ(probe.count, 0) << "the caller's globals are untouched";
}

// The virtual clock stays as it was: no host time, a fixed cost per call,
// no delivery without a call.
TEST(SimVirtualClock, HostTimeDoesNotMoveItAndNothingArrivesBetweenCalls) {
    sim::reset(real_config());
    sim::reset();  // the real clock's timer must not outlive it
    probe.count = 0;
    install_probe();
    load_pit(1193);
    uint64_t t0 = sim::now_ns();
    spin_host(20 * kMs);
    EXPECT_EQ(sim::now_ns(), t0);
    EXPECT_EQ(probe.count, 0);
    inb(0x61);
    EXPECT_EQ(sim::now_ns(), t0 + sim::call_cost_ns);
    EXPECT_EQ(probe.count, 0);
    sim::advance_ns(period_ns(1193) + 1000);
    EXPECT_EQ(probe.count, 1);
    EXPECT_FALSE(probe.delivery[0].asynchronous);
}

struct ClockEnvCase {
    const char* value;
    bool ok;
    sim::Clock clock;
};

TEST(SimClockEnv, ParsedAndMalformedValuesNameTheVariable) {
    const ClockEnvCase cases[] = {
        {"virtual", true, sim::Clock::virtual_time}, {"real", true, sim::Clock::real_time},
        {"Real", false, sim::Clock::virtual_time},   {"", false, sim::Clock::virtual_time},
        {"realtime", false, sim::Clock::virtual_time},
    };
    for (const ClockEnvCase& c : cases) {
        setenv("MEMGAUGE_SIM_CLOCK", c.value, 1);
        sim::Config config;
        std::string error;
        EXPECT_EQ(sim::config_from_env(&config, &error), c.ok) << c.value;
        if (c.ok) EXPECT_EQ(config.clock, c.clock) << c.value;
        else EXPECT_NE(error.find("MEMGAUGE_SIM_CLOCK"), std::string::npos) << error;
    }
    unsetenv("MEMGAUGE_SIM_CLOCK");
    sim::Config config;
    std::string error;
    ASSERT_TRUE(sim::config_from_env(&config, &error));
    EXPECT_EQ(config.clock, sim::Clock::virtual_time);
}

#ifdef MEMGAUGE_SIM_BINARY
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SimRealTimeBinary, MeasuredRunsCompleteAndLeaveTheMachineUsable) {
    const char* dir = getenv("TMPDIR");
    std::string base = std::string(dir ? dir : "/tmp") + "/sim_realtime." + std::to_string(getpid());
    for (const char* args : {"-m", "", "-m -v101"}) {
        std::string trace = base + ".trace", out = base + ".out";
        std::string command = "MEMGAUGE_SIM_CLOCK=real MEMGAUGE_SIM_TRACE=" + trace + " " MEMGAUGE_SIM_BINARY " " +
                              args + " >" + out + " 2>&1";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args;
        std::string output = read_text(out), lines = read_text(trace);
        EXPECT_NE(output.find("MEMGAUGE v"), std::string::npos) << args << "\n" << output;
        char last[32];
        snprintf(last, sizeof last, "exit %d\n", WEXITSTATUS(status));
        ASSERT_GE(lines.size(), strlen(last)) << args;
        EXPECT_EQ(lines.substr(lines.size() - strlen(last)), last) << args;
        // Text mode back, then channel 0 latched for the BIOS clock, the
        // frame timer's vector back with the timer at the standard rate,
        // loaded once more when the BIOS tick in progress has run out (not
        // when under 256 clocks of it were left), and the keyboard
        // handler's vector back.
        size_t at = lines.find("int10 ax=0x0003 -> ax=0x0003\nout 0x43 0x00\n");
        ASSERT_NE(at, std::string::npos) << args;
        for (const char* step : {"dpmi 0x0205 bl=0x08 cx=0x0010 edx=0x00001080\nout 0x43 0x34\nout 0x40 0x00 x2\n",
                                 "out 0x40 0x00 x2\ndpmi 0x0205 bl=0x09 cx=0x0010 edx=0x00001090\n"}) {
            at = lines.find(step, at);
            ASSERT_NE(at, std::string::npos) << args << ": " << step;
            ++at;
        }
        unlink(trace.c_str());
        unlink(out.c_str());
    }
}
#endif

}  // namespace
