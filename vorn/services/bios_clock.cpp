// The BIOS tick count advanced for the time the program held IRQ 0.
#include "vorn/services/bios_clock.h"
#include "vorn/pc/pc.h"

namespace {

const uint32_t kTickCount = 0x46C;     // 0040:006Ch, ticks since midnight
const uint32_t kMidnightFlag = 0x470;  // 0040:0070h, set when a day has passed
const uint32_t kTicksPerDay = 0x1800B0;
const uint32_t kClocksPerTick = 65536;

// Clocks below a whole tick, carried to the next call.
uint32_t pending_clocks = 0;

}  // namespace

extern "C" {

void bios_clock_init(void) {
    pending_clocks = 0;
}

void bios_clock_advance(uint32_t periods, uint32_t clocks_each) {
    uint32_t saved = irq_save_disable();
    uint64_t clocks = (uint64_t)pending_clocks + (uint64_t)periods * clocks_each;
    pending_clocks = (uint32_t)(clocks % kClocksPerTick);
    uint64_t ticks = clocks / kClocksPerTick;
    if (ticks != 0) {
        volatile uint32_t* count = (volatile uint32_t*)linear_address(kTickCount);
        uint64_t sum = *count + ticks;
        // Subtracted, not divided: no 64-bit division in the DOS build.
        // A period is at most 65536 clocks, so this is a few thousand turns
        // at the very most, and one in any real run.
        bool past_midnight = false;
        while (sum >= kTicksPerDay) {
            sum -= kTicksPerDay;
            past_midnight = true;
        }
        *count = (uint32_t)sum;
        if (past_midnight) *(volatile uint8_t*)linear_address(kMidnightFlag) = 1;
    }
    irq_restore(saved);
}

}  // extern "C"
