// The keyboard handler, the raw ring, the translation into key events and
// the key queries, against the simulated PC.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"
#include "vorn/services/keyboard.h"
#include "tests/support/elf_tools.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::count_lines;

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::pair<int, int>>;  // (code, pressed)

// Keeps only port, DPMI and interrupt lines of the trace, in order, so that tests can demand an
// exact number of them. The space in each prefix belongs to the match: "in " does not take a
// longer word that starts with "in".
std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const std::string& line : sim::trace()) {
        if (line.rfind("in ", 0) == 0 || line.rfind("out ", 0) == 0 ||
            line.rfind("dpmi ", 0) == 0 || line.rfind("irq ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// The port has no padding and the value has at least two digits, as in "in 0x60 0x1e". The text is
// compared whole with trace lines, so the format must stay the same as theirs.
std::string port_line(const char* direction, unsigned port, unsigned value) {
    char text[40];
    snprintf(text, sizeof text, "%s 0x%x 0x%02x", direction, port, value);
    return text;
}

// Puts raw bytes into the ring as the handler would have stored them.
void pending(const Bytes& bytes) {
    for (uint8_t b : bytes) {
        // This bypasses the handler: there is no limit on the count and escape_flag is left alone,
        // even for 0x01. Tests of those two need deliver() instead.
        scan_ring[scan_write] = b;
        scan_write = (scan_write + 1) & 0xFF;
        scan_count++;
    }
}

// Lets the keyboard deliver `bytes` through real IRQ 1s to the installed handler.
void deliver(const Bytes& bytes) {
    // Earlier interrupts are still in the trace, so the count is taken before queueing and the
    // wait is for its growth.
    size_t before = count_lines(sim::trace(), "irq 1");
    sim::keyboard_queue(bytes);
    // Time moves in steps of 100 microseconds for at most 100000 steps, 10 simulated seconds, so a
    // handler that stops taking interrupts makes the test fail instead of hang.
    for (int i = 0; i < 100000 && count_lines(sim::trace(), "irq 1") < before + bytes.size(); i++) {
        sim::advance_ns(100000);
    }
    // A failure here returns from deliver() only; the calling test carries on with its own checks.
    ASSERT_EQ(count_lines(sim::trace(), "irq 1"), before + bytes.size());
}

// The unread entries of the key queue, oldest first.
Events queued() {
    Events out;
    // Walks key_queue_count entries from the read position and wraps with the mask at 256. Nothing
    // is removed, so a test can look at the queue repeatedly.
    for (uint32_t i = 0; i < key_queue_count; i++) {
        const KeyEvent& e = key_queue[(key_queue_read + i) & 0xFF];
        out.push_back({e.code, e.pressed});
    }
    return out;
}

class KeyboardTest : public ::testing::Test {
protected:
    // The handler is not installed here. Tests that put bytes in with pending() do without it, and
    // those that rely on IRQ 1 call keyboard_install themselves.
    void SetUp() override {
        sim::reset();
        keyboard_init();
        key_queue_init();
    }
};

// ---- install, remove, handler ----------------------------------------------

TEST_F(KeyboardTest, InstallAndRemoveVectorNine) {
    keyboard_install();
    std::vector<std::string> ev = events();
    // Exactly two DPMI calls are allowed: 0x0204 reads the old vector, then 0x0205 sets the new
    // one. The order matters, since reading afterwards would return the new handler and the old
    // one could not be restored.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].rfind("dpmi 0x0204 bl=0x09", 0), 0u) << ev[0];
    char set[80];
    snprintf(set, sizeof set, "dpmi 0x0205 bl=0x09 cx=0x%04x edx=0x%08x", code_selector(),
             isr_offset(keyboard_entry));
    EXPECT_EQ(ev[1], set);
    EXPECT_EQ(sim::vector(9).offset, isr_offset(keyboard_entry));

    // Clears out the calls made by the install, so that the comparison below shows removal to be a
    // single set-vector call.
    sim::trace_clear();
    keyboard_remove();
    sim::Vector initial = sim::initial_vector(9);
    snprintf(set, sizeof set, "dpmi 0x0205 bl=0x09 cx=0x%04x edx=0x%08x", initial.selector,
             initial.offset);
    EXPECT_EQ(events(), std::vector<std::string>{set});
    EXPECT_EQ(sim::vector(9).selector, initial.selector);
    EXPECT_EQ(sim::vector(9).offset, initial.offset);
}

TEST_F(KeyboardTest, HandlerReadsByteAcknowledgesAndSendsEoi) {
    keyboard_install();
    // Drops the lines from the install; the six expected below then belong to one interrupt.
    sim::trace_clear();
    deliver({0x1E});

    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0], "irq 1");
    EXPECT_EQ(ev[1], port_line("in", 0x60, 0x1E));
    // The value of port 0x61 is not fixed by the test, so it is parsed from the trace. The handler
    // must write it back with bit 7 set and then unchanged, which acknowledges the byte without
    // disturbing the other bits.
    unsigned port = 0, t = 0;
    ASSERT_EQ(sscanf(ev[2].c_str(), "in 0x%x 0x%x", &port, &t), 2) << ev[2];
    EXPECT_EQ(port, 0x61u);
    EXPECT_EQ(ev[3], port_line("out", 0x61, t | 0x80));
    EXPECT_EQ(ev[4], port_line("out", 0x61, t));
    EXPECT_EQ(ev[5], port_line("out", 0x20, 0x20));
    // The write of 0x20 to port 0x20 is the end-of-interrupt command; with it done, no interrupt
    // may remain in service.
    EXPECT_EQ(sim::pic_in_service(), 0);

    EXPECT_EQ(scan_count, 1);
    EXPECT_EQ(scan_ring[0], 0x1E);
    EXPECT_EQ(scan_write, 1u);
    EXPECT_EQ(scan_read, 0u);
    EXPECT_EQ(escape_flag, 0);
}

TEST_F(KeyboardTest, HandlerStoresInOrderWrapsAtSlot255AndFlagsEsc) {
    // Starting at slot 250, ten bytes fill slots 250 to 255 and then 0 to 3, so the write position
    // ends at 260 & 0xFF = 4.
    scan_read = 250;
    scan_write = 250;
    keyboard_install();
    Bytes bytes = {0x1E, 0x9E, 0x01, 0x81, 0x30, 0xB0, 0x2C, 0xAC, 0x1F, 0x9F};
    deliver(bytes);

    EXPECT_EQ(scan_count, 10);
    EXPECT_EQ(scan_write, 4u);
    for (size_t i = 0; i < bytes.size(); i++) {
        EXPECT_EQ(scan_ring[(250 + i) & 0xFF], bytes[i]) << i;
    }
    EXPECT_EQ(escape_flag, 1);

    // Bit 7 of a plain byte marks a release, so 0x9E becomes code 0x1E with pressed 0. Reading has
    // to wrap at the same slot as writing did.
    key_translate();
    Events expected = {{0x1E, 1}, {0x1E, 0}, {0x01, 1}, {0x01, 0}, {0x30, 1},
                       {0x30, 0}, {0x2C, 1}, {0x2C, 0}, {0x1F, 1}, {0x1F, 0}};
    EXPECT_EQ(queued(), expected);
    EXPECT_EQ(scan_count, 0);
    EXPECT_EQ(scan_read, 4u);
}

TEST_F(KeyboardTest, RingHoldsAtMost127AndEscStillSeenWhenFull) {
    keyboard_install();
    Bytes bytes;
    // The values run from 0x02 to 0x51, which avoids 0x01, release bytes and prefixes. Each byte
    // thus gives exactly one press event and the flag stays clear until the next delivery.
    for (int i = 0; i < 127; i++) bytes.push_back(0x02 + i % 0x50);
    deliver(bytes);
    ASSERT_EQ(scan_count, 127);
    ASSERT_EQ(escape_flag, 0);

    deliver({0x1E, 0x01});  // both dropped; the Esc press is still noticed

    EXPECT_EQ(scan_count, 127);
    EXPECT_EQ(scan_write, 127u);
    // The two slots after the last stored byte are still empty, so the dropped bytes were not
    // written and then merely left uncounted.
    EXPECT_EQ(scan_ring[127], 0);
    EXPECT_EQ(scan_ring[128], 0);
    EXPECT_EQ(escape_flag, 1);

    key_translate();
    ASSERT_EQ(key_queue_count, 127u);
    for (uint32_t i = 0; i < 127; i++) EXPECT_EQ(key_queue[i].code, bytes[i]) << i;
    // Room again: the next byte is taken.
    deliver({0x1E});
    EXPECT_EQ(scan_count, 1);
    // Emptying the ring does not move the write position back, so the new byte goes into slot 127,
    // where the earlier ones had stopped.
    EXPECT_EQ(scan_ring[127], 0x1E);
}

// ---- translation -------------------------------------------------------------

struct TranslateCase {
    const char* name;
    Bytes raw;
    Events events;
    // Raw bytes the translation must leave in the ring, such as a lone prefix whose second byte
    // has not arrived.
    int left_pending;
};

// KeyboardTest already derives from Test, so only the parameter interface is added here; its SetUp
// still runs before every case.
class TranslateTest : public KeyboardTest, public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(TranslateTest, GivesTheEvents) {
    const TranslateCase& c = GetParam();
    pending(c.raw);
    key_translate();
    EXPECT_EQ(queued(), c.events);
    EXPECT_EQ(scan_count, c.left_pending);
    // Both positions start at 0 after SetUp, so scan_read equals the bytes consumed.
    // TrailingE0Waits puts in 3, leaves 1 and ends at 2.
    EXPECT_EQ(scan_read, c.raw.size() - c.left_pending);
}

// In PauseSixBytes, 0xE1 with its next byte gives a press and a release of 0x59 at once, for 0x1D
// and 0x9D alike. The bytes 0x45 and 0xC5 are then translated as an ordinary press and release,
// which makes six events in all.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TranslateTest,
    ::testing::Values(
        TranslateCase{"PressRelease", {0x1E, 0x9E}, {{0x1E, 1}, {0x1E, 0}}, 0},
        TranslateCase{"SingleByte", {0x1E}, {{0x1E, 1}}, 0},
        TranslateCase{"Up", {0xE0, 0x48, 0xE0, 0xC8}, {{0x64, 1}, {0x64, 0}}, 0},
        TranslateCase{"PrintScreenDown", {0xE0, 0x2A, 0xE0, 0x37}, {{0x54, 1}}, 0},
        TranslateCase{"PrintScreenUp", {0xE0, 0xB7, 0xE0, 0xAA}, {{0x54, 0}}, 0},
        TranslateCase{"Pause", {0xE1, 0x1D}, {{0x59, 1}, {0x59, 0}}, 0},
        TranslateCase{"PauseDoubledPrefix", {0xE1, 0xE1, 0x1D}, {{0x59, 1}, {0x59, 0}}, 0},
        TranslateCase{"PauseSixBytes",
                      {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5},
                      {{0x59, 1}, {0x59, 0}, {0x45, 1}, {0x59, 1}, {0x59, 0}, {0x45, 0}},
                      0},
        TranslateCase{"DoubledE0", {0xE0, 0xE0, 0x48}, {{0x64, 1}}, 0},
        TranslateCase{"E0NotInTable", {0xE0, 0x5B}, {}, 0},
        TranslateCase{"FakeShifts", {0xE0, 0x2A, 0xE0, 0x36, 0xE0, 0xAA}, {}, 0},
        TranslateCase{"LoneE0Waits", {0xE0}, {}, 1},
        TranslateCase{"LoneE1Waits", {0xE1}, {}, 1},
        TranslateCase{"TrailingE0Waits", {0x1E, 0x9E, 0xE0}, {{0x1E, 1}, {0x1E, 0}}, 1},
        TranslateCase{"AltSysRq", {0x54, 0xD4}, {{0x54, 1}, {0x54, 0}}, 0},
        TranslateCase{"HighCodes", {0x7A, 0xFA, 0x68}, {{0x7A, 1}, {0x7A, 0}, {0x68, 1}}, 0},
        TranslateCase{"Empty", {}, {}, 0}),
    [](const ::testing::TestParamInfo<TranslateCase>& info) { return info.param.name; });

TEST_F(KeyboardTest, EveryExtendedKeyPressAndRelease) {
    // Second byte after 0xE0 -> key code, as scan code set 1 names them.
    const uint8_t table[][2] = {
        {0x1C, 0x5A}, {0x1D, 0x5C}, {0x35, 0x5D}, {0x37, 0x54}, {0x38, 0x5B}, {0x46, 0x59},
        {0x47, 0x5F}, {0x48, 0x64}, {0x49, 0x60}, {0x4B, 0x65}, {0x4D, 0x67}, {0x4F, 0x62},
        {0x50, 0x66}, {0x51, 0x63}, {0x52, 0x5E}, {0x53, 0x61},
    };
    // The 16 keys give 32 events, well within the 256 entries of the queue, so they can be
    // gathered and compared in one go.
    Events expected;
    for (const auto& entry : table) {
        // For the first entry this is 0xE0 0x1C 0xE0 0x9C. The release repeats the prefix, and bit
        // 7 is set in the second byte only.
        pending({0xE0, entry[0], 0xE0, static_cast<uint8_t>(entry[0] | 0x80)});
        key_translate();
        expected.push_back({entry[1], 1});
        expected.push_back({entry[1], 0});
    }
    EXPECT_EQ(queued(), expected);

    // Every other second byte gives nothing.
    key_flush();
    for (int second = 0; second < 0x80; second++) {
        bool known = false;
        for (const auto& entry : table) known |= entry[0] == second;
        // With bit 7 set, 0x60 and 0x61 would be the prefix bytes 0xE0 and 0xE1; the check leaves
        // both values out.
        if (known || second == 0x60 || second == 0x61) continue;
        pending({0xE0, static_cast<uint8_t>(second)});
        key_translate();
        EXPECT_EQ(key_queue_count, 0u) << "second byte " << second;
    }
}

TEST_F(KeyboardTest, KeyStateFollowsTheLastEventOfEachCode) {
    // Seven bytes become six events: press and release of 0x1E, press of 0x30, press of 0x64, then
    // press and release of 0x59. The next two events therefore land in slots 6 and 7.
    pending({0x1E, 0x9E, 0x30, 0xE0, 0x48, 0xE1, 0x1D});
    key_translate();
    EXPECT_EQ(key_state[0x1E], 0);
    EXPECT_EQ(key_state[0x30], 1);
    EXPECT_EQ(key_state[0x64], 1);
    EXPECT_EQ(key_state[0x59], 0);

    // Codes past the 104-entry table are queued but leave the table alone.
    uint8_t before[104];
    memcpy(before, key_state, sizeof before);
    // 0x68 is 104, the first index past the end of key_state. Such a code must reach the queue
    // without a write beyond the table.
    pending({0x68, 0x7F});
    key_translate();
    EXPECT_EQ(memcmp(before, key_state, sizeof before), 0);
    EXPECT_EQ(key_queue_count, 8u);
    EXPECT_EQ(key_queue[6].code, 0x68);
    EXPECT_EQ(key_queue[7].code, 0x7F);
}

TEST_F(KeyboardTest, LonePrefixIsCompletedByTheNextByte) {
    pending({0xE0});
    key_translate();
    EXPECT_EQ(key_queue_count, 0u);
    // The prefix is still the next byte to be read. Had it been consumed, the following 0xC8 would
    // be taken for a plain release of code 0x48.
    EXPECT_EQ(scan_ring[scan_read], 0xE0);
    pending({0xC8});
    key_translate();
    EXPECT_EQ(queued(), (Events{{0x64, 0}}));
}

TEST_F(KeyboardTest, DoubledPrefixWaitsForItsLastByte) {
    keyboard_install();
    // Unlike a lone prefix, a doubled one is not left for the next call: key_translate stays until
    // the last byte arrives. The handler must be installed and the byte queued beforehand, as
    // nothing else runs during the call.
    pending({0xE0, 0xE0});
    sim::keyboard_queue({0x50});  // arrives while the translation waits
    key_translate();
    EXPECT_EQ(queued(), (Events{{0x66, 1}}));
    EXPECT_EQ(scan_count, 0);

    pending({0xE1, 0xE1});
    sim::keyboard_queue({0x1D});
    key_translate();
    EXPECT_EQ(queued(), (Events{{0x66, 1}, {0x59, 1}, {0x59, 0}}));
    EXPECT_EQ(scan_count, 0);
}

// ---- key queue ---------------------------------------------------------------

TEST_F(KeyboardTest, FullQueueKeepsTheNewest256) {
    // The remainder keeps every code below 104, the size of key_state.
    for (int i = 0; i < 256; i++) key_queue_push(static_cast<uint8_t>(i % 0x68), 1);
    ASSERT_EQ(key_queue_count, 256u);
    key_queue_push(0x42, 0);

    EXPECT_EQ(key_queue_count, 256u);
    EXPECT_EQ(key_state[0x42], 0);
    Events all = queued();
    ASSERT_EQ(all.size(), 256u);
    // The push onto the full queue discards the oldest entry, so position i now holds what was
    // pushed as number i + 1, and the new release is last at position 255.
    for (int i = 0; i < 255; i++) EXPECT_EQ(all[i].first, (i + 1) % 0x68) << i;
    EXPECT_EQ(all[255], (std::pair<int, int>{0x42, 0}));

    // Taking them out gives the same order.
    EXPECT_EQ(key_wait(), 1);
    EXPECT_EQ(key_queue_count, 255u);
}

TEST_F(KeyboardTest, PressPendingLooksAtUnreadEntriesOnly) {
    key_queue_push(0x1E, 0);
    // A release alone is not a press, and the query must leave it in the queue; the same holds for
    // the press added next.
    EXPECT_EQ(key_press_pending(), 0);
    EXPECT_EQ(queued(), (Events{{0x1E, 0}}));
    key_queue_push(0x20, 1);
    EXPECT_EQ(key_press_pending(), 1);
    EXPECT_EQ(queued(), (Events{{0x1E, 0}, {0x20, 1}}));

    // A press already taken does not count.
    key_flush();
    key_queue_push(0x20, 1);
    key_queue_push(0x20, 0);
    EXPECT_EQ(key_wait(), 0x20);
    // key_wait has taken the press, but its release is still unread. A search over all slots
    // instead of the unread ones would wrongly find the press again.
    EXPECT_EQ(key_press_pending(), 0);
}

TEST_F(KeyboardTest, PressPendingTranslatesFirst) {
    // The byte is still raw when the query is made, so the answer depends on translation being
    // done inside the call.
    pending({0x9E});
    EXPECT_EQ(key_press_pending(), 0);
    pending({0x1E});
    EXPECT_EQ(key_press_pending(), 1);
    EXPECT_EQ(scan_count, 0);
}

TEST_F(KeyboardTest, PressPendingWrapsPastSlot255) {
    key_queue_read = 250;
    key_queue_write = 250;
    // Nine releases fill slots 250 to 255 and 0 to 2, which leaves the only press beyond the wrap.
    for (int i = 0; i < 9; i++) key_queue_push(0x1E, 0);
    key_queue_push(0x20, 1);  // lands in slot 3
    ASSERT_EQ(key_queue_write, 4u);
    ASSERT_EQ(key_queue[3].pressed, 1);
    EXPECT_EQ(key_press_pending(), 1);

    key_queue[3].pressed = 0;
    key_queue[4] = {0x30, 1};  // past the unread entries
    EXPECT_EQ(key_press_pending(), 0);
}

TEST_F(KeyboardTest, KeyWaitSkipsReleasesAndReturnsThePress) {
    key_queue_push(0x1E, 0);
    key_queue_push(0x20, 1);
    EXPECT_EQ(key_wait(), 0x20);
    EXPECT_EQ(key_queue_count, 0u);
    // Both entries were consumed: the release ahead of the press is discarded, not put back.
    EXPECT_EQ(key_queue_read, 2u);
}

TEST_F(KeyboardTest, KeyWaitWaitsForKeyboardBytes) {
    keyboard_install();
    // 0x9E is a release and does not end the wait. 0xE0 yields nothing until 0x4B joins it as code
    // 0x65, so all three interrupts are needed.
    sim::keyboard_queue({0x9E, 0xE0, 0x4B});
    EXPECT_EQ(key_wait(), 0x65);
    EXPECT_EQ(key_queue_count, 0u);
    EXPECT_EQ(count_lines(sim::trace(), "irq 1"), 3u);
}

TEST_F(KeyboardTest, KeyWaitForFlushesThenWaitsForThatKey) {
    keyboard_install();
    key_queue_push(0x1C, 1);  // from before the call: flushed
    // Neither the press of 0x1E nor the release 0x9C may end the wait; only the fourth byte does.
    sim::keyboard_queue({0x1E, 0x9E, 0x9C, 0x1C, 0x30});
    EXPECT_EQ(key_wait_for(0x1C), 0x1C);
    // Four interrupts are the minimum. The fifth byte may or may not have arrived by the time the
    // call returns, so the count is not exact.
    EXPECT_GE(count_lines(sim::trace(), "irq 1"), 4u);
    // Events that the wait passes over still update key_state.
    EXPECT_EQ(key_state[0x1E], 0);
    EXPECT_EQ(key_state[0x1C], 1);
}

TEST_F(KeyboardTest, KeyWaitForAnyKeyReturnsTheFirstPressAfterItsFlush) {
    key_queue_push(0x10, 1);
    pending({0x11});  // translated by the flush, then dropped with the queue
    keyboard_install();
    // 0x92 is a release, so the first press after the flush is 0x2C. The argument 0 accepts any
    // code.
    sim::keyboard_queue({0x92, 0x2C});
    EXPECT_EQ(key_wait_for(0), 0x2C);
    EXPECT_EQ(key_queue_count, 0u);
}

TEST_F(KeyboardTest, FlushEmptiesQueueAndKeepsKeyStateAndEscape) {
    key_queue_push(0x1E, 1);
    pending({0x30});
    escape_flag = 1;
    // With one entry queued these positions do not fit the count. The flush must set them to 0
    // outright, not move the read position up to the write position.
    key_queue_read = 7;  // arbitrary positions, reset by the flush
    key_queue_write = 9;

    key_flush();

    EXPECT_EQ(key_queue_count, 0u);
    EXPECT_EQ(key_queue_read, 0u);
    EXPECT_EQ(key_queue_write, 0u);
    EXPECT_EQ(scan_count, 0);
    EXPECT_EQ(key_state[0x1E], 1);
    // This press existed only as a raw byte, so the flush translates before it empties the queue.
    // Without that step the held key would be missing from key_state.
    EXPECT_EQ(key_state[0x30], 1);
    EXPECT_EQ(escape_flag, 1);
}

TEST_F(KeyboardTest, EscapePressedReportsOncePerPress) {
    keyboard_install();
    deliver({0x01, 0x81});
    // The handler sets the flag on the press byte 0x01, and the query clears it as it reads. The
    // release 0x81 must not set it again.
    EXPECT_EQ(escape_pressed(), 1);
    EXPECT_EQ(escape_pressed(), 0);
    // The queue is not touched; Esc also arrives there as code 0x01.
    EXPECT_EQ(key_queue_count, 0u);
    key_translate();
    EXPECT_EQ(queued(), (Events{{0x01, 1}, {0x01, 0}}));
    // Translating the Esc bytes later must not raise the flag a second time.
    EXPECT_EQ(escape_pressed(), 0);
}

TEST_F(KeyboardTest, EscapeWaitReturnsAfterEscAndClears) {
    keyboard_install();
    sim::keyboard_queue({0x1E, 0x9E, 0x01});
    escape_wait();
    EXPECT_EQ(escape_flag, 0);
    EXPECT_EQ(count_lines(sim::trace(), "irq 1"), 3u);
    // The wait watches the flag alone, so the three raw bytes are still in the ring, untranslated,
    // for a later call.
    EXPECT_EQ(scan_count, 3);
}

// ---- scan_get's decrement, in the object code -------------------------------
// The handler may add to the count at any instruction boundary of the main
// flow, so scan_get takes one off in a single read-modify-write instruction
// on memory: a load, a decrement and a store would lose an increment that
// fell between them. The simulated PC takes interrupts only at its own
// calls and cannot show that; the object code can.

// How an instruction uses the count in memory.
enum class CountUse { load, decrement, other };

// The forms of "one off the operand in memory", with or without a lock
// prefix: mnemonic and source operand ("" for none).
const struct {
    // The count is 32 bits wide in these forms, so adding 0xffffffff wraps around and takes off
    // one, the same as subtracting 1.
    const char* mnemonic;
    const char* source;
} kDecrements[] = {{"decl", ""}, {"subl", "$0x1"}, {"addl", "$0xffffffff"}};

CountUse count_use(const elf_tools::Insn& insn) {
    size_t comma = insn.operands.rfind(',');
    std::string source = comma == std::string::npos ? "" : insn.operands.substr(0, comma);
    // The destination follows the last comma; an instruction with one operand, such as decl, has
    // it as destination and an empty source.
    std::string destination = comma == std::string::npos ? insn.operands : insn.operands.substr(comma + 1);
    bool to_register = destination.rfind("%", 0) == 0;
    // Only a mov into a register is a load. One that writes to memory falls through to `other`,
    // since a store could overwrite an increment made by the handler.
    if (insn.mnemonic.rfind("mov", 0) == 0 && to_register) return CountUse::load;
    std::string mnemonic = insn.mnemonic;
    // The prefix and its space are five characters; without them "lock decl" is compared as
    // "decl".
    if (mnemonic.rfind("lock ", 0) == 0) mnemonic = mnemonic.substr(5);
    for (const auto& d : kDecrements)
        if (mnemonic == d.mnemonic && source == d.source && !to_register) return CountUse::decrement;
    return CountUse::other;
}

// "" when scan_get of `object` only loads the count and decrements it once
// in memory; else what is wrong.
std::string scan_get_decrement(const std::string& object) {
    // Every failure comes back as text, including an object that cannot be read or has no
    // scan_get, so the test shows the reason by comparing with the empty string.
    elf_tools::Disassembly code;
    std::string error;
    if (!elf_tools::disassemble(object, &code, &error)) return error;
    auto it = code.find("scan_get");
    if (it == code.end()) return "no scan_get in " + object;
    int decrements = 0;
    std::string faults;
    for (const elf_tools::Insn& insn : it->second) {
        const std::string& r = insn.relocation;
        // "scan_count" is 10 characters long. After it only the end or an addend such as "-0x4" is
        // accepted, so a longer symbol with the same beginning is not mixed in.
        if (r.rfind("scan_count", 0) != 0 || (r.size() > 10 && r[10] != '+' && r[10] != '-')) continue;
        switch (count_use(insn)) {
            case CountUse::load: break;
            case CountUse::decrement: ++decrements; break;
            case CountUse::other: faults += " '" + insn.mnemonic + " " + insn.operands + "'"; break;
        }
    }
    if (!faults.empty()) return object + ": the count changed other than by one decrement in memory:" + faults;
    // No decrement would leave the byte counted, and two would take off too many, so exactly one
    // is required.
    if (decrements != 1) return object + ": " + std::to_string(decrements) + " decrements of the count in memory";
    return "";
}

// The reader tells the one-instruction decrement from the stores and the
// register arithmetic of a load-decrement-store.
TEST(ScanGetCode, ReaderTellsTheUsesApart) {
    struct Case {
        const char* mnemonic;
        const char* operands;
        CountUse use;
    };
    // Operands appear as in an unlinked object, with 0x0 in place of the address: bare for an
    // absolute address, followed by (%rip) for a relative one. The store after a register
    // decrement and a subtraction of 2 must both come out as `other`.
    const Case cases[] = {
        {"lock decl", "0x0", CountUse::decrement},
        {"decl", "0x0(%rip)", CountUse::decrement},
        {"lock subl", "$0x1,0x0(%rip)", CountUse::decrement},
        {"addl", "$0xffffffff,0x0", CountUse::decrement},
        {"movl", "0x0,%eax", CountUse::load},
        {"movl", "%eax,0x0", CountUse::other},
        {"movl", "$0x0,0x0", CountUse::other},
        {"subl", "$0x2,0x0", CountUse::other},
        {"lock incl", "0x0", CountUse::other},
        {"lock xaddl", "%eax,0x0", CountUse::other},
    };
    for (const Case& c : cases) {
        elf_tools::Insn insn;
        insn.mnemonic = c.mnemonic;
        insn.operands = c.operands;
        EXPECT_EQ(count_use(insn), c.use) << c.mnemonic << " " << c.operands;
    }
}

TEST(ScanGetCode, DecrementsTheCountInOneInstructionOnMemory) {
    // The host object is checked before the skip, so this half of the test runs even without a DOS
    // tool chain.
    EXPECT_EQ(scan_get_decrement(MEMGAUGE_KEYBOARD_OBJECT), "");
    if (access(MEMGAUGE_DOS_KEYBOARD_OBJECT, R_OK) != 0)
        GTEST_SKIP() << "the DOS build has not made " MEMGAUGE_DOS_KEYBOARD_OBJECT " (no DOS tool chain)";
    EXPECT_EQ(scan_get_decrement(MEMGAUGE_DOS_KEYBOARD_OBJECT), "");
}

}  // namespace
