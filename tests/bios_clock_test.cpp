// The BIOS tick count kept while the program owns IRQ 0: what each advance
// adds to 0040:006Ch and 0040:0070h on the simulated PC, and what the frame
// timer and the stopwatch hand to it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"
#include "vorn/services/bios_clock.h"
#include "vorn/services/frame_timer.h"

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;

volatile uint32_t& tick_count() { return *(volatile uint32_t*)linear_address(0x46C); }
volatile uint8_t& midnight_flag() { return *(volatile uint8_t*)linear_address(0x470); }

struct Advance {
    uint32_t periods, clocks_each;
};

struct ClockCase {
    const char* name;
    uint32_t start_count;
    uint8_t start_flag;
    std::vector<Advance> advances;
    uint32_t count;  // after them
    uint8_t flag;
};

const ClockCase kCases[] = {
    {"less than a tick waits for the rest", 1000, 0, {{1, 65535}}, 1000, 0},
    {"the rest carried to the next advance", 1000, 0, {{1, 65535}, {1, 1}}, 1001, 0},
    // 149 periods of 17045 clocks: 38.75 ticks, then a quarter more
    {"a measured run's stopwatch ticks", 1000, 0, {{149, 17045}}, 1038, 0},
    {"its fraction completed later", 1000, 0, {{149, 17045}, {1, 16384}}, 1039, 0},
    {"nothing at all", 77, 0, {{0, 65536}}, 77, 0},
    {"the last tick of the day", kTicksPerDay - 2, 0, {{1, 65536}}, kTicksPerDay - 1, 0},
    {"midnight starts the day again", kTicksPerDay - 1, 0, {{1, 65536}}, 0, 1},
    {"past midnight by two", kTicksPerDay - 1, 0, {{3, 65536}}, 2, 1},
    {"a flag already set is kept", 5, 1, {{1, 65536}}, 6, 1},
    // 2^32 - 1 whole ticks: 2730 days and 568095 ticks
    {"the longest advance", 0, 0, {{0xFFFFFFFFu, 65536}}, 568095, 1},
};

class BiosClock : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        sim::reset();
        bios_clock_init();
    }
};

TEST_P(BiosClock, AdvancesTheCountAndTheMidnightFlag) {
    const ClockCase& c = GetParam();
    tick_count() = c.start_count;
    midnight_flag() = c.start_flag;
    for (const Advance& a : c.advances) bios_clock_advance(a.periods, a.clocks_each);
    EXPECT_EQ(tick_count(), c.count);
    EXPECT_EQ(midnight_flag(), c.flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, BiosClock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

TEST(BiosClockInit, DropsTheRestOfAnEarlierRun) {
    sim::reset();
    bios_clock_init();
    tick_count() = 0;
    bios_clock_advance(1, 65535);
    bios_clock_init();
    bios_clock_advance(1, 1);
    EXPECT_EQ(tick_count(), 0u);
}

// Lets virtual time pass in steps until `done` holds.
template <typename Done>
void run_until(Done done) {
    for (int i = 0; i < 2000000 && !done(); i++) sim::advance_ns(20000);
    ASSERT_TRUE(done());
}

TEST(BiosClockOwners, TheStopwatchHandsOverItsTicksWhenItStops) {
    sim::reset();
    bios_clock_init();
    tick_count() = 500;
    ASSERT_TRUE(stopwatch_start());
    run_until([] { return stopwatch_ticks >= 149; });
    uint32_t ticks = stopwatch_stop();
    // ticks x 17045 clocks, 65536 to a BIOS tick
    EXPECT_EQ(tick_count(), 500u + (uint32_t)((uint64_t)ticks * 17045 / 65536));
    EXPECT_GE(tick_count(), 538u);
}

TEST(BiosClockOwners, TheFrameTimerHandsOverEachTickAsItComes) {
    sim::reset();
    bios_clock_init();
    frame_timer_init();
    tick_count() = 500;
    ASSERT_TRUE(frame_timer_install(16500));
    run_until([] { return frame_ticks >= 40; });
    uint32_t ticks = frame_ticks;
    // while it still runs: 16500 clocks a tick, at least
    EXPECT_EQ(tick_count(), 500u + (uint32_t)((uint64_t)ticks * 16500 / 65536));
    frame_timer_remove();
    EXPECT_GE(tick_count(), 510u);
}

}  // namespace
