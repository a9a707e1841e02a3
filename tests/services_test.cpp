// Service start and stop and the library's exits, against the simulated PC.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/display/screen.h"
#include "vorn/pc/pc.h"
#include "vorn/services/bios_clock.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "vorn/services/services.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::count_prefixed;
using trace_tools::find_prefix;
using trace_tools::entry_vector_line;
using trace_tools::set_vector_line;
using trace_tools::starts_with;

// The main flow's platform events: interrupt handler runs (from "irq N" to
// their EOI) are left out, so that a tick falling inside a sequence does
// not change it.
std::vector<std::string> main_flow(const std::vector<std::string>& trace) {
    return trace_tools::filter(trace_tools::without_handlers(trace), {"in ", "out ", "dpmi ", "int10 ", "exit"});
}

std::string restore_line(unsigned vector) { return trace_tools::initial_vector_line(vector); }

const char kTextModeSet[] = "int10 ax=0x0003";

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        services_init();
        screen_init();
    }

    void expect_machine_restored() {
        for (uint8_t v : {8, 9}) {
            EXPECT_EQ(sim::vector(v).selector, sim::initial_vector(v).selector) << int(v);
            EXPECT_EQ(sim::vector(v).offset, sim::initial_vector(v).offset) << int(v);
        }
        EXPECT_EQ(sim::pit().count, 65536u);
        EXPECT_EQ(sim::pit().mode, 2);
    }
};

TEST_F(ServicesTest, InitStartsTheBiosClockAfresh) {
    // One clock short of a BIOS tick, left over from an earlier run.
    volatile uint32_t& count = *(volatile uint32_t*)linear_address(0x46C);
    count = 100;
    bios_clock_advance(1, 65535);
    services_init();
    bios_clock_advance(1, 1);
    EXPECT_EQ(count, 100u) << "the earlier run's part of a tick was kept";
}

TEST_F(ServicesTest, StopWithoutStartTouchesNothing) {
    services_stop();
    EXPECT_TRUE(main_flow(sim::trace()).empty());
    EXPECT_EQ(services_active, 0);
    EXPECT_EQ(sim::vector(8).offset, sim::initial_vector(8).offset);
    EXPECT_EQ(sim::vector(9).offset, sim::initial_vector(9).offset);
    EXPECT_EQ(sim::pit().count, 65536u);
}

TEST_F(ServicesTest, StartInstallsFrameTimerThenKeyboard) {
    escape_flag = 1;
    key_queue_push(0x1E, 1);

    services_start(16500);

    std::vector<std::string> ev = main_flow(sim::trace());
    int timer_get = find_prefix(ev, "dpmi 0x0204 bl=0x08");
    int timer_set = find_prefix(ev, entry_vector_line(8, frame_timer_entry));
    int pit = find_prefix(ev, "out 0x43 0x34");
    int keyboard_get = find_prefix(ev, "dpmi 0x0204 bl=0x09");
    int keyboard_set = find_prefix(ev, entry_vector_line(9, keyboard_entry));
    // First the frame measured for the BIOS clock: channel 0 read back at
    // two retrace starts, nothing but the status port read around them.
    ASSERT_GT(timer_get, 0);
    std::vector<int> read_backs;
    for (int i = 0; i < timer_get; ++i) {
        if (ev[i] == "out 0x43 0xc2") {
            read_backs.push_back(i);
            for (int k = 1; k <= 3; ++k) EXPECT_EQ(ev[i + k].rfind("in 0x40 ", 0), 0u) << ev[i + k];
            i += 3;
        } else {
            EXPECT_EQ(ev[i].rfind("in 0x3da ", 0), 0u) << ev[i];
        }
    }
    ASSERT_EQ(read_backs.size(), 2u);
    EXPECT_GT(read_backs[0], 0);
    EXPECT_GT(read_backs[1], read_backs[0] + 4);
    EXPECT_NEAR(double(bios_clock_frame()), 17025.0, 4.0);
    EXPECT_EQ(timer_set, timer_get + 1);
    ASSERT_GT(pit, timer_set);
    // The install's own read-back just before its load.
    EXPECT_EQ(ev[pit - 4], "out 0x43 0xc2");
    ASSERT_LE(pit + 3, static_cast<int>(ev.size()));
    EXPECT_EQ(ev[pit + 1], "out 0x40 0x74");
    EXPECT_EQ(ev[pit + 2], "out 0x40 0x40");
    EXPECT_EQ(keyboard_get, pit + 3);
    EXPECT_EQ(keyboard_set, pit + 4);
    EXPECT_EQ(static_cast<int>(ev.size()), pit + 5);

    EXPECT_EQ(services_active, 1);
    EXPECT_EQ(escape_flag, 0);
    EXPECT_EQ(key_queue_count, 0u);
    EXPECT_EQ(sim::pit().count, 16500u);
    EXPECT_EQ(sim::vector(8).offset, isr_offset(frame_timer_entry));
    EXPECT_EQ(sim::vector(9).offset, isr_offset(keyboard_entry));
}

// Started at every point of the BIOS's period (half a millisecond apart,
// over a whole tick and a bit): no tick of the BIOS may reach the frame
// timer's handler, in place a frame before its first load, and count as a
// frame; the BIOS counts it itself, once. The first period then starts at
// the retrace start the install waited for.
TEST_F(ServicesTest, StartLeavesTheBiosTicksToTheBiosAtAnyPhase) {
    volatile uint32_t& count = *(volatile uint32_t*)linear_address(0x46C);
    const double kClocksPerNs = 1193182.0 / 1e9;
    for (uint64_t start_us = 0; start_us <= 60000; start_us += 500) {
        SCOPED_TRACE("started " + std::to_string(start_us) + " us after the BIOS's first load");
        sim::reset();
        services_init();
        count = 0;
        sim::advance_ns(start_us * 1000);
        ASSERT_EQ(services_start(16500), 1);
        EXPECT_EQ(frame_ticks, 0u);
        EXPECT_EQ(frame_wait_ticks, 0u);
        EXPECT_EQ(count_prefixed(sim::trace(), "irq 0"), 0u) << "a tick reached the frame timer";
        // Just after the load, in the retrace it started at.
        EXPECT_TRUE(inb(0x3DA) & 0x08);
        EXPECT_LT(sim::now_ns() - sim::pit().loaded_at_ns, 20000u);
        // The BIOS's ticks and the part of one taken over: the time to the load.
        const double booked = double(count) * 65536 + bios_clock_held();
        EXPECT_NEAR(booked, double(sim::pit().loaded_at_ns) * kClocksPerNs, 64.0);
        services_stop();
    }
}

TEST_F(ServicesTest, StartTranslatesAndDropsWhatWasPendingAndClearsEsc) {
    // An Esc press that came in just before the start.
    scan_ring[0] = 0x01;
    scan_write = 1;
    scan_count = 1;
    escape_flag = 1;

    services_start(16500);

    EXPECT_EQ(scan_count, 0);
    EXPECT_EQ(key_queue_count, 0u);
    EXPECT_EQ(key_state[0x01], 1);
    EXPECT_EQ(escape_flag, 0);
    EXPECT_EQ(escape_pressed(), 0);
}

TEST_F(ServicesTest, StartClearsAnEscThatArrivesDuringTheFlush) {
    // A doubled prefix is pending, so the flush waits for a third byte; the
    // keyboard sends Esc as that byte once vector 9 holds the handler. The
    // flag it raises inside the flush must not survive the start. In a child
    // with an alarm, so that a byte that never comes ends the child.
    sim::RunOutcome outcome = sim::run([]() -> int {
        alarm(10);
        scan_ring[0] = 0xE0;
        scan_ring[1] = 0xE0;
        scan_write = 2;
        scan_count = 2;
        sim::keyboard_queue({0x01});
        services_start(16500);
        if (sim::keyboard_bytes_left() != 0) return 3;  // premise: Esc came in
        if (scan_count != 0) return 4;
        return escape_flag == 0 && escape_pressed() == 0 ? 0 : 2;
    });
    ASSERT_TRUE(outcome.completed) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    int keyboard_set = find_prefix(outcome.trace, entry_vector_line(9, keyboard_entry));
    ASSERT_GE(keyboard_set, 0);
    EXPECT_GT(find_prefix(outcome.trace, "irq 1", keyboard_set), keyboard_set);
    EXPECT_EQ(find_prefix(outcome.trace, "in 0x60 0x01"), find_prefix(outcome.trace, "irq 1") + 1);
}

TEST_F(ServicesTest, StopRemovesFrameTimerFirstAndKeyboardLast) {
    services_start(16500);
    sim::trace_clear();

    services_stop();

    // Channel 0 latched for the BIOS clock, the frame timer removed, the
    // count read while the rest of the BIOS tick runs out and the standard
    // count loaded once more, and the keyboard handler put back last.
    std::vector<std::string> ev = main_flow(sim::trace());
    const std::vector<std::string> latch_head = {"out 0x43 0x00"};
    const std::vector<std::string> load0 = {"out 0x43 0x34", "out 0x40 0x00", "out 0x40 0x00"};
    size_t i = 0;
    auto take_latch = [&] {
        if (i + 2 >= ev.size() || ev[i] != "out 0x43 0x00" || ev[i + 1].rfind("in 0x40 ", 0) != 0 ||
            ev[i + 2].rfind("in 0x40 ", 0) != 0)
            return false;
        i += 3;
        return true;
    };
    auto take = [&](const std::vector<std::string>& lines) {
        if (i + lines.size() > ev.size() || !std::equal(lines.begin(), lines.end(), ev.begin() + i)) return false;
        i += lines.size();
        return true;
    };
    ASSERT_TRUE(take_latch()) << ev[0];
    ASSERT_TRUE(take({restore_line(8)})) << ev[i];
    ASSERT_TRUE(take(load0)) << ev[i];
    int reads = 0;
    while (take_latch()) ++reads;
    EXPECT_GT(reads, 0);
    ASSERT_TRUE(take(load0)) << ev[i];
    ASSERT_TRUE(take({restore_line(9)})) << ev[i];
    EXPECT_EQ(i, ev.size());
    EXPECT_EQ(services_active, 0);
    expect_machine_restored();
}

TEST_F(ServicesTest, StopTranslatesPendingBytesWhileTheHandlerIsIn) {
    // A prefix is pending; the keyboard sends a second one at once and the
    // last byte of the sequence about 1 ms later. The translation at stop
    // waits for that byte, which only the installed handler can receive.
    // In a child with an alarm, so that a stop that removed the handler
    // first ends the child instead of waiting for ever.
    sim::RunOutcome outcome = sim::run([]() -> int {
        alarm(10);
        services_start(16500);
        key_queue_push(0x10, 1);  // the queue keeps what it had
        scan_ring[scan_write] = 0xE0;
        scan_write = (scan_write + 1) & 0xFF;
        scan_count = 1;
        sim::keyboard_queue({0xE0, 0xD3});
        services_stop();
        KeyEvent first = key_queue[key_queue_read];
        KeyEvent last = key_queue[(key_queue_read + 1) & 0xFF];
        bool ok = key_queue_count == 2 && first.code == 0x10 && last.code == 0x61 &&
                  last.pressed == 0 && scan_count == 0;  // 0x61: Delete
        return ok ? 0 : 2;
    });
    ASSERT_TRUE(outcome.completed) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string>& trace = outcome.trace;
    int timer_removed = find_prefix(trace, restore_line(8));
    int pit_standard = find_prefix(trace, "out 0x40 0x00", find_prefix(trace, "out 0x40 0x00", timer_removed) + 1);
    int late_byte = find_prefix(trace, "irq 1", pit_standard);
    int keyboard_removed = find_prefix(trace, restore_line(9));
    ASSERT_GE(timer_removed, 0);
    ASSERT_GE(pit_standard, 0);
    EXPECT_GT(late_byte, pit_standard);
    EXPECT_GT(keyboard_removed, late_byte);
    EXPECT_TRUE(outcome.vectors_changed.empty());
    EXPECT_EQ(outcome.pit.count, 65536u);
}

TEST_F(ServicesTest, SecondStartKeepsTheOriginalVectors) {
    services_start(16500);
    sim::trace_clear();
    services_start(16500);
    EXPECT_TRUE(main_flow(sim::trace()).empty());
    EXPECT_EQ(services_active, 1);

    services_stop();
    expect_machine_restored();

    // Stopping again touches nothing; starting after a stop works as the first time.
    sim::trace_clear();
    services_stop();
    EXPECT_TRUE(main_flow(sim::trace()).empty());
    services_start(16500);
    EXPECT_EQ(sim::vector(8).offset, isr_offset(frame_timer_entry));
    EXPECT_EQ(sim::vector(9).offset, isr_offset(keyboard_entry));
    services_stop();
    expect_machine_restored();
}

TEST_F(ServicesTest, FrameCountersAndKeysKeepTheirValuesAfterStop) {
    services_start(16500);
    for (int i = 0; i < 100000 && frame_ticks < 2; i++) sim::advance_ns(100000);
    ASSERT_EQ(frame_ticks, 2u);
    sim::keyboard_queue({0x1E});
    for (int i = 0; i < 100000 && scan_count == 0; i++) sim::advance_ns(100000);
    services_stop();
    EXPECT_EQ(frame_ticks, 2u);
    EXPECT_EQ(key_queue_count, 1u);
    EXPECT_EQ(key_state[0x1E], 1);
}

TEST_F(ServicesTest, CodeAliasIsTakenOfTheCodeSelector) {
    code_alias_create();
    std::vector<std::string> ev = main_flow(sim::trace());
    ASSERT_EQ(ev.size(), 1u);
    char call[40];
    snprintf(call, sizeof call, "dpmi 0x000a bx=0x%04x", code_selector());
    EXPECT_TRUE(starts_with(ev[0], call)) << ev[0];
    EXPECT_NE(code_alias_selector, 0);
    EXPECT_NE(code_alias_selector, code_selector());
}

TEST_F(ServicesTest, FailedCodeAliasLeavesTheSelectorAtZero) {
    sim::Config config;
    config.alias_fail_after = 0;
    sim::reset(config);
    code_alias_create();
    EXPECT_EQ(count_prefixed(main_flow(sim::trace()), "dpmi 0x000a"), 1u);
    EXPECT_EQ(code_alias_selector, 0);
}

TEST_F(ServicesTest, LibraryInitStartsServicesThenTakesAlias) {
    library_init();
    std::vector<std::string> ev = main_flow(sim::trace());
    int keyboard_set = find_prefix(ev, entry_vector_line(9, keyboard_entry));
    int alias = find_prefix(ev, "dpmi 0x000a");
    ASSERT_GE(keyboard_set, 0);
    EXPECT_EQ(alias, keyboard_set + 1);
    EXPECT_EQ(static_cast<int>(ev.size()), alias + 1);
    EXPECT_EQ(sim::pit().count, 16500u);
    EXPECT_EQ(services_active, 1);
    EXPECT_NE(code_alias_selector, 0);
    services_stop();
    expect_machine_restored();
}

// ---- exits through a child process -------------------------------------------

struct Exit {
    sim::RunOutcome outcome;
    std::vector<std::string> flow;
};

Exit run_exit(bool graphics, const std::function<void()>& leave) {
    Exit e;
    e.outcome = sim::run([graphics, leave]() -> int {
        services_start(16500);
        if (graphics) set_mode_13h();
        leave();
        return 99;
    });
    e.flow = main_flow(e.outcome.trace);
    return e;
}

// The exit stopped the services before it set the mode or printed.
void expect_clean_exit(const Exit& e, int status) {
    EXPECT_TRUE(e.outcome.exited);
    EXPECT_EQ(e.outcome.status, status);
    EXPECT_TRUE(e.outcome.vectors_changed.empty());
    EXPECT_EQ(e.outcome.pit.count, 65536u);
    EXPECT_EQ(e.outcome.vga.bios_mode, 3);
    ASSERT_FALSE(e.flow.empty());
    char exit_line[16];
    snprintf(exit_line, sizeof exit_line, "exit %d", status);
    EXPECT_EQ(e.flow.back(), exit_line);
}

TEST_F(ServicesTest, FatalErrorExitInGraphicsModeRestoresTextThenPrints) {
    Exit e = run_exit(true, [] { fatal_error_exit(); });
    expect_clean_exit(e, 1);
    EXPECT_EQ(e.outcome.output, "\nFatal Error - TERMINATING\n");
    int keyboard_removed = find_prefix(e.flow, restore_line(9));
    int mode13 = find_prefix(e.flow, "int10 ax=0x0013");
    int text = find_prefix(e.flow, kTextModeSet, mode13 + 1);
    ASSERT_GE(keyboard_removed, 0);
    ASSERT_GE(mode13, 0);
    EXPECT_GT(text, keyboard_removed);
}

TEST_F(ServicesTest, FatalErrorExitInTextModeSetsNoMode) {
    Exit e = run_exit(false, [] { fatal_error_exit(); });
    expect_clean_exit(e, 1);
    EXPECT_EQ(e.outcome.output, "\nFatal Error - TERMINATING\n");
    EXPECT_EQ(count_prefixed(e.flow, "int10 "), 0u);
}

TEST_F(ServicesTest, LibraryExitAlwaysSetsTextModeAndPrintsNothing) {
    for (bool graphics : {false, true}) {
        Exit e = run_exit(graphics, [] { library_exit(); });
        expect_clean_exit(e, 0);
        EXPECT_EQ(e.outcome.output, "");
        int keyboard_removed = find_prefix(e.flow, restore_line(9));
        int text = find_prefix(e.flow, kTextModeSet, keyboard_removed + 1);
        ASSERT_GE(keyboard_removed, 0);
        EXPECT_GT(text, keyboard_removed) << "graphics " << graphics;
        EXPECT_EQ(count_prefixed(e.flow, kTextModeSet), 1u);
    }
}

struct FileErrorCase {
    bool write;
    std::string name;
    std::string output;
};

class FileErrorTest : public ServicesTest, public ::testing::WithParamInterface<FileErrorCase> {};

TEST_P(FileErrorTest, PrintsTheWholeMessageAfterCleanUp) {
    const FileErrorCase& c = GetParam();
    std::string name = c.name;
    bool write = c.write;
    Exit e = run_exit(true, [name, write] {
        if (write) file_write_error(name.c_str());
        file_load_error(name.c_str());
    });
    expect_clean_exit(e, 1);
    EXPECT_EQ(e.outcome.output, c.output);
    int keyboard_removed = find_prefix(e.flow, restore_line(9));
    int mode13 = find_prefix(e.flow, "int10 ax=0x0013");
    ASSERT_GE(keyboard_removed, 0);
    EXPECT_GT(find_prefix(e.flow, kTextModeSet, mode13 + 1), keyboard_removed);
}

// 16 and 17 characters: with the fixed texts of 23 and 22 characters and
// the NUL, the messages take exactly 40 bytes.
const std::string kName16 = "ABCDEFGHIJKL.DAT";
const std::string kName17 = "ABCDEFGHIJKLM.DAT";
const std::string kName200 = std::string(196, 'N') + ".DAT";

INSTANTIATE_TEST_SUITE_P(
    Names, FileErrorTest,
    ::testing::Values(
        FileErrorCase{false, "SCORES.DAT", "\nError loading file 'SCORES.DAT'\n"},
        FileErrorCase{true, "SCORES.DAT", "Error writing file 'SCORES.DAT'\n"},
        FileErrorCase{false, kName16, "\nError loading file '" + kName16 + "'\n"},
        FileErrorCase{true, kName17, "Error writing file '" + kName17 + "'\n"},
        FileErrorCase{false, kName17, "\nError loading file '" + kName17 + "'\n"},
        FileErrorCase{false, kName200, "\nError loading file '" + kName200 + "'\n"},
        FileErrorCase{true, kName200, "Error writing file '" + kName200 + "'\n"},
        FileErrorCase{false, "100%s.DAT", "\nError loading file '100%s.DAT'\n"},
        FileErrorCase{true, "", "Error writing file ''\n"}));

// With the heap exhausted the message goes into a 40-byte buffer: a name
// that fits it is still printed whole, a longer one is cut to 39 characters.
TEST_F(ServicesTest, FileErrorWithTheHeapExhaustedFallsBackToA40ByteBuffer) {
    sim::Config config;
    config.heap_fail_after = 0;
    sim::reset(config);
    Exit whole = run_exit(true, [] { file_load_error(kName16.c_str()); });
    expect_clean_exit(whole, 1);
    EXPECT_EQ(whole.outcome.output, "\nError loading file '" + kName16 + "'\n");
    Exit cut = run_exit(true, [] { file_write_error(kName200.c_str()); });
    expect_clean_exit(cut, 1);
    EXPECT_EQ(cut.outcome.output, ("Error writing file '" + kName200).substr(0, 39));
}

}  // namespace
