// The BIOS clock across the program's hold of the timer, against the
// simulated PC's own clock: the part of a BIOS tick that passed before the
// take-over, the hand-back's whole ticks and its realignment of the BIOS's
// tick, whole holds with the stopwatch borrowing the timer and across
// midnight, and the frame timer's ticks at the measured frame.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/ports.h"
#include "vorn/services/bios_clock.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/services.h"

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;

volatile uint32_t& tick_count() { return *(volatile uint32_t*)linear_address(0x46C); }
volatile uint8_t& midnight_flag() { return *(volatile uint8_t*)linear_address(0x470); }

constexpr double kClocksPerNs = 1193182.0 / 1e9;

// Loads channel 0 in mode 2 as the program does and says so.
void load(uint32_t count) {
    pit_load_channel0(uint16_t(count));
    timer_period = count;
}

// The take-over reads back the part of the period in progress: of the
// BIOS's own (mode 3 as it leaves it at power-on, either half, or mode 2 as
// a previous run leaves it), or of the frame timer's should a tick have
// reached its handler during the install.
struct TakeOverCase {
    const char* name;
    uint32_t load;  // 0: the power-on mode 3 at 65536 since time 0
    uint64_t after_ns;
    double clocks;  // held afterwards
    uint32_t count; // from 1234: the BIOS counts its own ticks until then
};

const TakeOverCase kTakeOvers[] = {
    {"mode 3 in the first half of a tick", 0, 10000000, 11931.82, 1234},
    {"mode 3 in the second half of a tick", 0, 40000000, 47727.28, 1234},
    {"mode 3 a tick and a bit on", 0, 70000000, 83522.74 - 65536, 1235},
    {"mode 2 at the standard rate", 65536, 30000000, 35795.46, 1234},
    {"mode 2 at the frame timer's divisor", 16500, 5000000, 5965.91, 1234},
};

class TakeOver : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(TakeOver, HoldsThePartOfThePeriodThatPassed) {
    const TakeOverCase& c = GetParam();
    sim::reset();
    bios_clock_init();
    tick_count() = 1234;
    uint64_t from = 0;
    if (c.load != 0) {
        load(c.load);
        from = sim::pit().loaded_at_ns;
    }
    sim::advance_ns(from + c.after_ns - sim::now_ns());
    bios_clock_take_over();
    // A handful of platform calls (a microsecond each) pass before the read.
    EXPECT_NEAR(double(bios_clock_held()), c.clocks, 6.0);
    EXPECT_EQ(tick_count(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeOver, ::testing::ValuesIn(kTakeOvers),
                         [](const ::testing::TestParamInfo<TakeOverCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// The hand-back: the time held, with the frame timer's period in progress,
// goes to the count in whole ticks, the tick in progress booked whole
// unless under 256 clocks of it passed; the standard rate is loaded again
// once the rest of that tick has run out.
struct HandBackCase {
    const char* name;
    uint32_t start_count;
    uint32_t held;     // clocks held before
    uint64_t ns;       // into the frame timer's period
    uint32_t count;    // after
    uint8_t flag;
    double short_of_tick;  // clocks the booked tick was short by (0: none booked ahead)
};

const HandBackCase kHandBacks[] = {
    // 1000 + 2386 clocks: the tick in progress, short by 62150
    {"the tick in progress booked whole", 500, 1000, 2000000, 501, 0, 62150.36},
    // 64443 + 1193 = 65636: one tick and 100 clocks, too few to wait for
    {"a rest of a few clocks dropped", 500, 64443, 1000000, 501, 0, 0},
    // 60000 + 11932 = 71932: one tick and 6396 clocks, booked as two
    {"a tick held and the next in progress", 500, 60000, 10000000, 502, 0, 59140.2},
    {"the tick in progress ends the day", kTicksPerDay - 1, 1000, 2000000, 0, 1, 62150.36},
};

class HandBack : public ::testing::TestWithParam<HandBackCase> {};

TEST_P(HandBack, BooksWholeTicksAndRealignsTheBiosTick) {
    const HandBackCase& c = GetParam();
    sim::reset();
    bios_clock_init();
    tick_count() = c.start_count;
    midnight_flag() = 0;
    bios_clock_advance(1, c.held);
    load(16500);
    const uint64_t loaded = sim::pit().loaded_at_ns;
    sim::advance_ns(loaded + c.ns - sim::now_ns());
    uint32_t saved = irq_save_disable();
    uint32_t short_of_tick = bios_clock_hand_back();
    pit_load_channel0(0);
    irq_restore(saved);
    const uint64_t handed = sim::pit().loaded_at_ns;
    EXPECT_EQ(tick_count(), c.count);
    EXPECT_EQ(midnight_flag(), c.flag);
    EXPECT_EQ(bios_clock_held(), 0u);
    EXPECT_NEAR(double(short_of_tick), c.short_of_tick, 6.0);

    sim::trace_clear();
    bios_clock_realign(short_of_tick);
    if (c.short_of_tick == 0) {
        EXPECT_TRUE(sim::trace().empty());
        EXPECT_EQ(sim::pit().loaded_at_ns, handed);
    } else {
        // Loaded once more, as many clocks after the first load as the tick
        // was short by, and the count left as it was.
        EXPECT_NEAR(double(sim::pit().loaded_at_ns - handed) * kClocksPerNs, double(short_of_tick), 12.0);
        EXPECT_EQ(sim::pit().count, 65536u);
        EXPECT_EQ(sim::pit().mode, 2);
        EXPECT_EQ(tick_count(), c.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandBack, ::testing::ValuesIn(kHandBacks),
                         [](const ::testing::TestParamInfo<HandBackCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// Whole holds of the timer through the services, the stopwatch borrowing it
// in some. Had the BIOS counted all along from `start_count` at time 0 (its
// power-on period; the simulated BIOS counts while it holds vector 8), its
// count at the realigning load, a tick boundary, would be start_count +
// that time in ticks; the count the hand-back leaves must come within
// `slack` clocks of it.
struct HoldCase {
    const char* name;
    uint32_t start_count;
    uint64_t start_ns;  // when the services start
    std::vector<uint64_t> phases_ns;  // stopwatch phases, one after the other
    uint64_t frames_ns;  // the frame timer alone afterwards
    double slack;
};

// What is booked at its expected half: the stopwatch period a stop cuts
// short, the stretch from a stop to the next start, the frame timer's wait
// for the retrace after a stop. Each is up to half a period off.
const double kHalfPeriod = 17045 / 2 + 1;

const HoldCase kHolds[] = {
    {"handed over early in a tick and straight back", 100, 2000000, {}, 0, 64},
    {"handed over late in a tick", 100, 50000000, {}, 0, 64},
    {"frame ticks booked at the frame", 100, 180000000, {}, 300000000, 128},
    {"the stopwatch borrowing the timer twice", 100, 30000000, {400000000, 100000000}, 0, 3 * kHalfPeriod},
    {"stopwatch and frame ticks across midnight", kTicksPerDay - 3, 20000000, {150000000}, 200000000,
     2 * kHalfPeriod},
};

class Hold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Hold, LeavesTheCountWhereTheBiosWouldHaveIt) {
    const HoldCase& c = GetParam();
    sim::reset();
    services_init();
    tick_count() = c.start_count;
    midnight_flag() = 0;
    sim::advance_ns(c.start_ns);
    ASSERT_EQ(services_start(16500), 1);
    for (uint64_t ns : c.phases_ns) {
        ASSERT_TRUE(stopwatch_start());
        sim::advance_ns(ns);
        stopwatch_stop();
    }
    sim::advance_ns(c.frames_ns);
    services_stop();
    const double at = double(sim::pit().loaded_at_ns) * kClocksPerNs;
    const uint64_t moved = uint64_t(tick_count()) + (midnight_flag() ? kTicksPerDay : 0) - c.start_count;
    EXPECT_NEAR(double(moved) * 65536, at, c.slack) << "moved " << moved << " ticks; "
                                                     << at / 65536 << " passed";
    EXPECT_EQ(midnight_flag(), c.start_count + moved >= kTicksPerDay ? 1 : 0);
    EXPECT_EQ(sim::pit().count, 65536u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hold, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// The frame measured before the install is the simulated display's (449
// lines of 31.778 us: 17024.6 clocks), and each frame-timer tick is booked
// at it: the retrace stretches the divisor's period to the frame.
TEST(FrameBooking, EachTickIsBookedAtTheMeasuredFrame) {
    sim::reset();
    services_init();
    tick_count() = 0;
    ASSERT_EQ(services_start(16500), 1);
    EXPECT_NEAR(double(bios_clock_frame()), 449 * 31778 * kClocksPerNs, 3.0);
    const uint32_t held = bios_clock_held();
    const uint32_t ticks = frame_ticks;
    sim::advance_ns(1000000000);
    const uint32_t booked = tick_count() * 65536 + bios_clock_held() - held;
    const uint32_t frames = frame_ticks - ticks;
    ASSERT_GT(frames, 60u);
    EXPECT_EQ(booked, frames * bios_clock_frame());
    services_stop();
}

}  // namespace
