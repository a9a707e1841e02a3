// The BIOS tick count advanced for the time the program held IRQ 0.
#include "vorn/services/bios_clock.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/ports.h"
#include "vorn/display/retrace.h"

namespace {

const uint32_t kTickCount = 0x46C;     // 0040:006Ch, ticks since midnight
const uint32_t kMidnightFlag = 0x470;  // 0040:0070h, set when a day has passed
const uint32_t kTicksPerDay = 0x1800B0;
const uint32_t kClocksPerTick = 65536;
// Polls of the hand-back's wait between two readings of the count while the
// tick is still far off, and how far off is far (a few polls' worth).
const uint32_t kSpinsPerRead = 64;
const uint32_t kNearClocks = 512;
// A rest of a tick this small (0.2 ms) is dropped rather than waited for:
// the wait would end too near the BIOS's own next interrupt.
const uint32_t kLeastRest = 256;

// Frames from 40 Hz to 200 Hz are taken for what they are.
const uint32_t kShortestFrame = 1193182 / 200;
const uint32_t kLongestFrame = 1193182 / 40;
// A frame at 70 Hz, for want of a measured one.
const uint32_t kNominalFrame = 1193182 / 70;
// Around the install's wait for a retrace start: its vector calls before,
// its read-back and load after, the BIOS's handler itself (1.7 ms).
const uint32_t kInstallGuard = 2048;

// Clocks below a whole tick, carried to the next call.
uint32_t pending_clocks = 0;
// The display's frame in clocks, measured at the services' start; 0 when
// there was no retrace to measure it by.
uint32_t frame_clocks = 0;
// From the measure's last retrace start to the end of the period then in
// progress (its tick); 0 with no frame measured.
uint32_t clocks_to_tick = 0;

void add_ticks(uint32_t ticks) {
    if (ticks == 0) return;
    volatile uint32_t* count = (volatile uint32_t*)linear_address(kTickCount);
    uint64_t sum = (uint64_t)*count + ticks;
    // Subtracted, not divided: no 64-bit division in the DOS build. At most
    // a few thousand turns for the longest advance, and none in a real run.
    bool past_midnight = false;
    while (sum >= kTicksPerDay) {
        sum -= kTicksPerDay;
        past_midnight = true;
    }
    *count = (uint32_t)sum;
    if (past_midnight) *(volatile uint8_t*)linear_address(kMidnightFlag) = 1;
}

// A count channel 0 shows in mode 2 as 1 to n. It reads 0 for 65536, and
// some emulators read 0 for the last clock of a shorter period too; no count
// above n is taken for more than n.
uint32_t normal_count(uint32_t n, uint16_t count) {
    uint32_t c = count;
    if (c == 0) c = n == 65536 ? 65536 : 1;
    return c < n ? c : n;
}

// The clocks since the period began.
uint32_t elapsed_in_period(uint32_t n, uint16_t count) {
    return n - normal_count(n, count);
}

// Channel 0's status and count read back, as the clocks since the period
// in progress began (period n).
uint32_t read_back_elapsed(uint32_t n) {
    uint16_t count = 0;
    uint8_t status = pit_read_back_channel0(&count);
    uint8_t mode = (uint8_t)((status & PIT_STATUS_MODE) >> 1);
    if (mode > 5) mode = (uint8_t)(mode - 4);
    if (mode != 3) return elapsed_in_period(n, count);
    // Mode 3 runs the count down by two twice a period; the output is high
    // for the first half and low for the second.
    uint32_t elapsed = (n - normal_count(n, count)) / 2;
    if ((status & PIT_STATUS_OUTPUT) == 0) elapsed += n / 2;
    return elapsed;
}

}  // namespace

extern "C" {

volatile uint32_t timer_period = kClocksPerTick;

void bios_clock_init(void) {
    pending_clocks = 0;
    frame_clocks = 0;
    clocks_to_tick = 0;
    timer_period = kClocksPerTick;
}

void bios_clock_advance(uint32_t periods, uint32_t clocks_each) {
    uint32_t saved = irq_save_disable();
    uint64_t clocks = (uint64_t)pending_clocks + (uint64_t)periods * clocks_each;
    pending_clocks = (uint32_t)(clocks % kClocksPerTick);
    uint64_t ticks = clocks / kClocksPerTick;
    // Fewer than 2^32 ticks unless periods x clocks_each reaches 2^48,
    // which no caller comes near (2^32 - 1 periods of a tick at most).
    add_ticks((uint32_t)ticks);
    irq_restore(saved);
}

void bios_clock_measure_frame(void) {
    // Two retrace starts a frame apart, read against the period the BIOS
    // left running (no load between them: nobody else reloads it).
    uint32_t n = timer_period;
    frame_clocks = 0;
    clocks_to_tick = 0;
    if (!wait_vertical_retrace_start()) return;
    uint32_t first = read_back_elapsed(n);
    if (!wait_vertical_retrace_start()) return;
    uint32_t second = read_back_elapsed(n);
    uint32_t frame = second >= first ? second - first : second + n - first;
    if (frame >= kShortestFrame && frame <= kLongestFrame) {
        frame_clocks = frame;
        clocks_to_tick = n - second;
    }
}

uint32_t bios_clock_retraces_before_install(void) {
    if (frame_clocks == 0 || clocks_to_tick > frame_clocks + kInstallGuard) return 0;
    // Enough frames for the tick, and the BIOS's handler, to be over.
    uint32_t starts = 0;
    for (uint32_t reach = 0; reach < clocks_to_tick + kInstallGuard; reach += frame_clocks) ++starts;
    return starts;
}

uint32_t bios_clock_frame(void) {
    return frame_clocks;
}

uint32_t bios_clock_held(void) {
    return pending_clocks;
}

void bios_clock_period_ended(uint8_t waits_for_retrace) {
    uint32_t n = timer_period;
    uint32_t clocks = n;
    if (waits_for_retrace && frame_clocks != 0) {
        if (n != kClocksPerTick) {
            // Loaded at a retrace start, so reloaded at the first retrace
            // start the period reaches: a whole number of frames.
            clocks = frame_clocks;
            while (clocks < n) clocks += frame_clocks;
        } else {
            // The standard rate, loaded anywhere in a frame: the wait for
            // the retrace after it is half a frame on average.
            clocks = n + frame_clocks / 2;
        }
    }
    bios_clock_advance(1, clocks);
}

void bios_clock_part_frame(void) {
    bios_clock_advance(1, (frame_clocks != 0 ? frame_clocks : kNominalFrame) / 2);
}

void bios_clock_take_over(void) {
    bios_clock_advance(1, read_back_elapsed(timer_period));
}

uint32_t bios_clock_hand_back(void) {
    // The program's own loads are all mode 2 (rate generator).
    uint16_t count = pit_read_channel0();
    uint32_t held = pending_clocks + elapsed_in_period(timer_period, count);
    pending_clocks = 0;
    uint32_t ticks = held / kClocksPerTick;
    uint32_t rest = held % kClocksPerTick;
    uint32_t short_of_tick = 0;
    if (rest >= kLeastRest) {
        // The tick in progress is booked whole; the standard rate is
        // loaded again once its remaining clocks have passed.
        ++ticks;
        short_of_tick = kClocksPerTick - rest;
    }
    add_ticks(ticks);
    return short_of_tick;
}

void bios_clock_realign(uint32_t short_of_tick) {
    if (short_of_tick == 0) return;
    // Counting down from 65536 since the load: no interrupt comes before
    // the count has gone all the way round.
    uint32_t last = 0;
    for (;;) {
        uint32_t passed = elapsed_in_period(kClocksPerTick, pit_read_channel0());
        if (passed < last) {
            // Gone round after all (the program held up somewhere): the BIOS
            // has counted the tick booked ahead of it. Taken back, unless
            // the count has just started a new day.
            volatile uint32_t* count = (volatile uint32_t*)linear_address(kTickCount);
            uint32_t saved = irq_save_disable();
            if (*count != 0) *count = *count - 1;
            irq_restore(saved);
            return;
        }
        if (passed >= short_of_tick) break;
        last = passed;
        if (passed + kNearClocks < short_of_tick)
            for (uint32_t spin = 0; spin < kSpinsPerRead; ++spin) wait_hint();
    }
    pit_load_channel0(0);
}

}  // extern "C"
