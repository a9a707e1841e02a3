// Bounded waits on input status 1. A normal wait ends within one frame and
// reads nothing but the status port; only a wait that has polled for far
// longer than a frame could take starts to time itself by PIT channel 0,
// which counts on while the frame timer owns vector 8 with interrupts off
// and whatever divisor is loaded.
#include "vorn/display/retrace.h"
#include "vorn/pc/ports.h"

namespace {

// Polls before the PIT is consulted. A frame is at most ~17 ms; one poll
// takes about a microsecond on an ISA or PCI card, so no real retrace wait
// comes near this, and a fast emulator only reaches the PIT sooner.
const uint32_t kQuietPolls = 65536;
// Between two PIT reads; the count cannot go round twice in so few polls.
const uint32_t kPollsPerPitRead = 64;
// 0.2 s of PIT input clock (1193182 Hz): 12 frames at 60 Hz in mode 2, and
// still 6 in mode 3, where the count falls by two per clock.
const uint32_t kBoundCounts = 1193182 / 5;
// A PIT that does not count at all must not make the wait endless either:
// this many reads (some four million polls) end it in any case.
const uint32_t kMaxPitReads = 65536;

inline uint8_t status_matches(uint8_t mask, uint8_t want) {
    return (inb(PORT_VGA_INPUT_STATUS1) & mask) == want;
}

}  // namespace

extern "C" {

uint8_t wait_input_status(uint8_t mask, uint8_t want) {
    for (uint32_t poll = 0; poll < kQuietPolls; ++poll) {
        if (status_matches(mask, want)) return 1;
        wait_hint();
    }
    // From here on the elapsed PIT counts decide. After a reload (the count
    // went up) only the part before it is certain, so the bound can only
    // come late, never early.
    // A count reads N down to 1 and then N again; 0 stands for 65536, so
    // the count less one falls steadily within a period.
    uint32_t elapsed = 0;
    uint16_t last = (uint16_t)(pit_read_channel0() - 1);
    for (uint32_t reads = 0; elapsed < kBoundCounts && reads < kMaxPitReads; ++reads) {
        for (uint32_t poll = 0; poll < kPollsPerPitRead; ++poll) {
            if (status_matches(mask, want)) return 1;
            wait_hint();
        }
        uint16_t now = (uint16_t)(pit_read_channel0() - 1);
        if (now < last) elapsed += (uint32_t)(last - now);
        else if (now > last) elapsed += last;  // reloaded in between
        last = now;
    }
    return 0;
}

uint8_t wait_vertical_retrace(void) {
    return wait_input_status(VGA_VERTICAL_RETRACE, VGA_VERTICAL_RETRACE);
}

uint8_t wait_vertical_retrace_start(void) {
    if (!wait_input_status(VGA_VERTICAL_RETRACE, 0)) return 0;
    return wait_vertical_retrace();
}

}  // extern "C"
