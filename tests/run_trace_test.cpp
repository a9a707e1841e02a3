// Whole runs of the program on the simulated PC, read back from the trace:
// who holds vector 8 when, what the PIT is loaded with at each step, the
// keyboard vector around them, the mode sets, and the machine as every exit
// path leaves it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/sim/sim.h"
#include "tests/support/program.h"
#include "vorn/display/screen.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "app/stopwatch.h"
#include "vorn/pc/pc.h"
#include "vorn/services/services.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::find_prefix;
using trace_tools::rfind_prefix;
using trace_tools::starts_with;

using program::Argv;

using Lines = std::vector<std::string>;

// ---- the vector-8 model -------------------------------------------------------
// Walks the trace with the holder of vector 8 and checks each PIT load
// (0x34 to 0x43, then low and high byte to 0x40) against the step it
// belongs to. Interrupt code nests inside the main flow: a frame-timer tick
// may come between a vector change and the PIT load that goes with it.
// Channel 0 is read only where the BIOS clock is handed over: its status and
// count just before the install's load, its count just before the frame
// timer's removal, and after the removal while the rest of the BIOS tick
// runs out, which ends with one more load of the standard count.

enum class Holder { original, frame_timer, stopwatch, other };

const char* holder_name(Holder h) {
    switch (h) {
    case Holder::original: return "original";
    case Holder::frame_timer: return "frame timer";
    case Holder::stopwatch: return "stopwatch";
    default: return "other";
    }
}

enum class Step { none, frame_install, frame_tick, stopwatch_start, stopwatch_stop, frame_remove, realign };

const char* step_name(Step s) {
    switch (s) {
    case Step::frame_install: return "frame timer install";
    case Step::frame_tick: return "frame tick";
    case Step::stopwatch_start: return "stopwatch start";
    case Step::stopwatch_stop: return "stopwatch stop";
    case Step::frame_remove: return "frame timer removal";
    case Step::realign: return "realignment after the hand-back";
    default: return "no step";
    }
}

long expected_divisor(Step s) {
    switch (s) {
    case Step::frame_install:
    case Step::frame_tick: return 16500;
    case Step::stopwatch_start: return 17045;
    case Step::stopwatch_stop:
    case Step::frame_remove:
    case Step::realign: return 0;  // two zero bytes: 65536
    default: return -1;
    }
}

struct Model {
    std::vector<Holder> vector8;  // every holder vector 8 was given, in order
    int frame_ticks = 0;
    int stopwatch_ticks = 0;
    long frame_install_load = -1;  // trace index of the install's PIT load
    int frame_reads = 0;           // read-backs measuring the frame before the install
    int take_overs = 0;            // status and count read just before the install's load
    int hand_backs = 0;            // count read just before the removal
    int realigns = 0;              // loads of the standard count after the removal
    std::string faults;
};

Holder holder_of(const std::string& line) {
    if (line == trace_tools::initial_vector_line(8)) return Holder::original;
    if (line == trace_tools::entry_vector_line(8, frame_timer_entry)) return Holder::frame_timer;
    if (line == trace_tools::entry_vector_line(8, stopwatch_entry)) return Holder::stopwatch;
    return Holder::other;
}

Model walk(const Lines& t) {
    Model m;
    auto fault = [&](size_t i, const std::string& what) {
        m.faults += "line " + std::to_string(i) + " (" + t[i] + "): " + what + "\n";
    };
    Holder holder = Holder::original;
    Step main_step = Step::none;   // the main flow's step awaiting its PIT load
    bool in_frame_tick = false;    // inside a frame-timer interrupt
    bool removed = false;          // the frame timer's removal has loaded the standard count
    auto reads_follow = [&](size_t i, size_t n) {
        for (size_t k = 1; k <= n; ++k)
            if (i + k >= t.size() || !starts_with(t[i + k], "in 0x40 ")) return false;
        return true;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const std::string& line = t[i];
        if (starts_with(line, "dpmi 0x0205 bl=0x08 ")) {
            if (in_frame_tick) fault(i, "vector 8 changed inside an interrupt");
            if (main_step != Step::none) fault(i, std::string("no PIT load for the ") + step_name(main_step));
            const Holder next = holder_of(line);
            if (next == Holder::frame_timer && holder == Holder::original) {
                main_step = Step::frame_install;
            } else if (next == Holder::stopwatch && holder == Holder::frame_timer) {
                main_step = Step::stopwatch_start;
            } else if (next == Holder::frame_timer && holder == Holder::stopwatch) {
                main_step = Step::stopwatch_stop;
            } else if (next == Holder::original && holder == Holder::frame_timer) {
                main_step = Step::frame_remove;
            } else {
                fault(i, std::string("vector 8 from ") + holder_name(holder) + " to " + holder_name(next));
            }
            holder = next;
            m.vector8.push_back(next);
        } else if (line == "irq 0") {
            if (in_frame_tick) fault(i, "nested timer interrupt");
            if (holder == Holder::frame_timer) {
                in_frame_tick = true;
                ++m.frame_ticks;
            } else if (holder == Holder::stopwatch) {
                ++m.stopwatch_ticks;
                if (i + 1 >= t.size() || t[i + 1] != "out 0x20 0x20")
                    fault(i, "stopwatch interrupt without its end of interrupt next");
            } else {
                fault(i, "timer interrupt traced while the original handler holds vector 8");
            }
        } else if (line == "out 0x20 0x20" && in_frame_tick) {
            in_frame_tick = false;
        } else if (line == "out 0x43 0x34") {
            if (i + 2 >= t.size() || !starts_with(t[i + 1], "out 0x40 ") || !starts_with(t[i + 2], "out 0x40 ")) {
                fault(i, "PIT command without both count bytes");
                continue;
            }
            const long divisor = long(trace_tools::line_value(t[i + 1]) | trace_tools::line_value(t[i + 2]) << 8);
            Step step = in_frame_tick ? Step::frame_tick : main_step;
            if (step == Step::none && holder == Holder::original && removed && m.realigns == 0) {
                step = Step::realign;
                ++m.realigns;
            }
            if (step == Step::none) {
                fault(i, "PIT load outside any step");
            } else if (divisor != expected_divisor(step)) {
                fault(i, std::string("PIT ") + std::to_string(divisor) + " at the " + step_name(step));
            }
            if (step == Step::frame_install) m.frame_install_load = static_cast<long>(i);
            if (step == Step::frame_remove) removed = true;
            if (!in_frame_tick) main_step = Step::none;
            i += 2;
        } else if (line == "out 0x43 0xc2") {
            if (!reads_follow(i, 3)) {
                fault(i, "read-back without the status and both count bytes");
            } else if (!in_frame_tick && main_step == Step::none && holder == Holder::original && !removed &&
                       m.take_overs == 0) {
                ++m.frame_reads;  // the frame measured before the install
            } else if (in_frame_tick || main_step != Step::frame_install) {
                fault(i, "read-back outside the frame timer install");
            } else if (i + 4 >= t.size() || t[i + 4] != "out 0x43 0x34") {
                fault(i, "read-back not just before the install's load");
            } else {
                ++m.take_overs;
            }
            i += 3;
        } else if (line == "out 0x43 0x00") {
            const bool before_removal = i + 3 < t.size() && t[i + 3] == trace_tools::initial_vector_line(8);
            if (!reads_follow(i, 2)) {
                fault(i, "latch without both count bytes");
            } else if (!in_frame_tick && holder == Holder::frame_timer && main_step == Step::none &&
                       before_removal) {
                ++m.hand_backs;
            } else if (in_frame_tick || holder != Holder::original || !removed || m.realigns != 0) {
                fault(i, "PIT latch outside the hand-back");
            }
            i += 2;
        } else if (starts_with(line, "out 0x43 ") || starts_with(line, "out 0x40 ")) {
            fault(i, "PIT access outside a load");
        }
    }
    if (main_step != Step::none) fault(t.size() - 1, std::string("no PIT load for the ") + step_name(main_step));
    return m;
}

std::string holders_text(const std::vector<Holder>& hs) {
    std::string s;
    for (Holder h : hs) s += std::string(s.empty() ? "" : ", ") + holder_name(h);
    return s;
}

// ---- runs -----------------------------------------------------------------------

enum class TextMode {
    never,          // the display never leaves text mode: no mode 3 set
    before_stop,    // set by the run, before the services stop
    after_stop,     // set by an exit after the services stop
};

enum class Body { entry, fatal, load_error, write_error, exit };

struct PathCase {
    const char* name;
    Body body;
    std::vector<std::string> args;
    sim::Vbe vbe;
    std::vector<uint16_t> vbe_modes;
    std::vector<uint16_t> info_fail;
    bool services;                 // the services start on this path
    int phases;                    // stopwatch phases
    int status;                    // -1: any (a completed run)
    bool exited;
    TextMode text_mode;
    const char* message;           // the exact output, or null for a report
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint16_t> kAllModes = {0x100, 0x101, 0x103, 0x105, 0x107};

int run_body(const PathCase& c, Argv* a) {
    switch (c.body) {
    case Body::entry: return memgauge_main(a->argc(), a->argv());
    case Body::fatal:
        library_init();
        set_mode_13h();
        fatal_error_exit();
    case Body::load_error:
        library_init();
        set_mode_13h();
        file_load_error("SCORES.DAT");
    case Body::write_error:
        library_init();
        file_write_error("SCORES.DAT");
    case Body::exit:
        library_init();
        library_exit();
    }
    return 0;
}

class RunTrace : public ::testing::TestWithParam<PathCase> {};

TEST_P(RunTrace, HandsVectorsOverInOrderAndLeavesTheMachineUsable) {
    const PathCase& c = GetParam();
    sim::Config config;
    config.vbe = c.vbe;
    config.vbe_modes = c.vbe_modes;
    config.vbe_info_fail = c.info_fail;
    sim::reset(config);
    // Timer interrupts beside the PIT's own: the frame timer gets ticks
    // before, between and after the phases, the stopwatch some in its waits.
    for (int k = 1; k <= 60; ++k) sim::schedule_irq(0, 2500000ull * k);
    Argv a(c.args);
    const sim::RunOutcome out = sim::run([&] { return run_body(c, &a); });
    const Lines& t = out.trace;

    // The machine as the path leaves it.
    EXPECT_EQ(out.signal, 0);
    EXPECT_EQ(out.exited, c.exited);
    if (c.status >= 0) { EXPECT_EQ(out.status, c.status); }
    if (c.message) { EXPECT_EQ(out.output, c.message); }
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.pit.count, 65536u);
    EXPECT_EQ(out.vga.bios_mode, 3);
    EXPECT_EQ(out.vga.vbe_mode, 0);
    if (c.exited) { EXPECT_EQ(t.back(), "exit " + std::to_string(c.status)); }

    // Vector 8 and the PIT.
    const Model m = walk(t);
    EXPECT_EQ(m.faults, "");
    std::vector<Holder> expected;
    if (c.services) {
        expected.push_back(Holder::frame_timer);
        for (int p = 0; p < c.phases; ++p) {
            expected.push_back(Holder::stopwatch);
            expected.push_back(Holder::frame_timer);
        }
        expected.push_back(Holder::original);
    }
    EXPECT_EQ(holders_text(m.vector8), holders_text(expected));
    if (c.services) {
        EXPECT_GT(m.frame_ticks, 0) << "no frame tick: the run did not exercise the frame timer";
        EXPECT_EQ(m.frame_reads, 2);
        EXPECT_EQ(m.take_overs, 1);
        EXPECT_EQ(m.hand_backs, 1);
        EXPECT_LE(m.realigns, 1);
    } else {
        EXPECT_EQ(m.frame_reads + m.take_overs + m.hand_backs + m.realigns, 0);
    }
    if (c.phases > 0) {
        EXPECT_GT(m.stopwatch_ticks, 0) << "no stopwatch tick in either phase";
    }

    // Vector 9: installed after the frame timer's first load, put back last.
    const long kb_install = find_prefix(t, trace_tools::entry_vector_line(9, keyboard_entry));
    const long kb_restore = rfind_prefix(t, trace_tools::initial_vector_line(9));
    if (c.services) {
        ASSERT_GE(kb_install, 0);
        ASSERT_GE(kb_restore, 0);
        EXPECT_GT(kb_install, m.frame_install_load);
        EXPECT_GT(kb_restore, rfind_prefix(t, "dpmi 0x0205 bl=0x08 "));
        EXPECT_EQ(kb_restore, rfind_prefix(t, "dpmi 0x0205 "));
    } else {
        EXPECT_EQ(find_prefix(t, "dpmi 0x0205 "), -1);
        EXPECT_EQ(find_prefix(t, "out 0x4"), -1);
    }

    // Text mode relative to the services' stop.
    const long text = rfind_prefix(t, "int10 ax=0x0003 ");
    const long removal = rfind_prefix(t, "dpmi 0x0205 bl=0x08 ");
    switch (c.text_mode) {
    case TextMode::never:
        EXPECT_EQ(text, -1);
        break;
    case TextMode::before_stop:
        ASSERT_GE(text, 0);
        EXPECT_LT(text, removal);
        // After the last stopwatch stop gave vector 8 back to the frame timer.
        EXPECT_GT(text, rfind_prefix(t, trace_tools::entry_vector_line(8, frame_timer_entry)));
        break;
    case TextMode::after_stop:
        ASSERT_GE(text, 0);
        EXPECT_GT(text, kb_restore);
        break;
    }
}

// A measured run hands vector 8 over five times; the runs that end early
// stop where the table says.
INSTANTIATE_TEST_SUITE_P(
    Paths, RunTrace,
    ::testing::Values(
        PathCase{"normal", Body::entry, {}, sim::Vbe::v20, kAllModes, {}, true, 2, -1, false,
                 TextMode::before_stop, nullptr},
        PathCase{"normal_main_memory", Body::entry, {"-m"}, sim::Vbe::v20, kAllModes, {}, true, 2, -1, false,
                 TextMode::before_stop, nullptr},
        PathCase{"normal_vesa", Body::entry, {"-v101", "-s"}, sim::Vbe::v20, kAllModes, {}, true, 2, -1,
                 false, TextMode::before_stop, nullptr},
        PathCase{"replayed_frames", Body::entry, {"-r500", "-w20"}, sim::Vbe::v20, kAllModes, {}, true, 0, -1,
                 false, TextMode::never, nullptr},
        PathCase{"help", Body::entry, {"-h"}, sim::Vbe::v20, kAllModes, {}, false, 0, 1, true,
                 TextMode::never, nullptr},
        PathCase{"illegal_argument", Body::entry, {"-m", "-x"}, sim::Vbe::v20, kAllModes, {}, false, 0, 1, true,
                 TextMode::never, nullptr},
        PathCase{"vesa_absent", Body::entry, {"-v101"}, sim::Vbe::none, kAllModes, {}, false, 0, 1, true,
                 TextMode::never, "\nVESA Bios Extensions not found\n"},
        PathCase{"vesa_mode_refused", Body::entry, {"-v103"}, sim::Vbe::v20, {0x100, 0x101}, {}, true, 0, 1,
                 true, TextMode::never, "\nVESA mode not supported\n"},
        PathCase{"vesa_mode_refused_main_memory", Body::entry, {"-m", "-v107"}, sim::Vbe::v12, {0x100}, {},
                 true, 0, 1, true, TextMode::never, "\nVESA mode not supported\n"},
        PathCase{"mode_information_fails", Body::entry, {"-v105"}, sim::Vbe::v20, kAllModes, {0x105}, true, 0,
                 1, true, TextMode::after_stop, "\nVESA mode not supported\n"},
        PathCase{"fatal_error_exit", Body::fatal, {}, sim::Vbe::v20, kAllModes, {}, true, 0, 1, true,
                 TextMode::after_stop, "\nFatal Error - TERMINATING\n"},
        PathCase{"file_load_error", Body::load_error, {}, sim::Vbe::v20, kAllModes, {}, true, 0, 1, true,
                 TextMode::after_stop, "\nError loading file 'SCORES.DAT'\n"},
        PathCase{"file_write_error", Body::write_error, {}, sim::Vbe::v20, kAllModes, {}, true, 0, 1, true,
                 TextMode::never, "Error writing file 'SCORES.DAT'\n"},
        PathCase{"library_exit", Body::exit, {}, sim::Vbe::v20, kAllModes, {}, true, 0, 0, true,
                 TextMode::after_stop, ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// ---- the model must reject what it is there to catch ------------------------

TEST(RunTraceModel, RejectsWrongDivisorsAndHandOvers) {
    const std::string to_original = trace_tools::initial_vector_line(8);
    const std::string to_frame = trace_tools::entry_vector_line(8, frame_timer_entry);
    const std::string to_stopwatch = trace_tools::entry_vector_line(8, stopwatch_entry);
    const Lines load16500 = {"out 0x43 0x34", "out 0x40 0x74", "out 0x40 0x40"};
    const Lines load17045 = {"out 0x43 0x34", "out 0x40 0x95", "out 0x40 0x42"};
    const Lines load0 = {"out 0x43 0x34", "out 0x40 0x00", "out 0x40 0x00"};
    auto cat = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Lines good = cat({{to_frame}, load16500, {"irq 0", "in 0x3da 0x08"}, load16500, {"out 0x20 0x20"},
                            {to_stopwatch}, load17045, {"irq 0", "out 0x20 0x20"}, {to_frame}, load0,
                            {to_original}, load0});
    const Model ok = walk(good);
    EXPECT_EQ(ok.faults, "");
    EXPECT_EQ(ok.frame_ticks, 1);
    EXPECT_EQ(ok.stopwatch_ticks, 1);

    // The stopwatch stop leaving the PIT at 17045, a frame tick loading 17045,
    // a missing load, and the stopwatch putting back the original handler.
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_stopwatch}, load17045, {to_frame}, load17045})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {"irq 0"}, load17045, {"out 0x20 0x20"}})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_stopwatch}, {to_frame}, load0})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_stopwatch}, load17045, {to_original}, load0})).faults, "");

    // The hand-over's readings where they belong, and nowhere else.
    const Lines read_back = {"out 0x43 0xc2", "in 0x40 0x36", "in 0x40 0x00", "in 0x40 0x80"};
    const Lines latch = {"out 0x43 0x00", "in 0x40 0x10", "in 0x40 0x20"};
    const Lines handed = cat({read_back, {"in 0x3da 0x08"}, read_back, {to_frame}, read_back, load16500, latch,
                              {to_original}, load0, latch, latch, load0});
    const Model clock = walk(handed);
    EXPECT_EQ(clock.faults, "");
    EXPECT_EQ(clock.frame_reads, 2);
    EXPECT_EQ(clock.take_overs, 1);
    EXPECT_EQ(clock.hand_backs, 1);
    EXPECT_EQ(clock.realigns, 1);
    // the read-back after the load, a latch while the stopwatch runs, a
    // latch inside a frame tick, a second realignment, a latch after it
    EXPECT_NE(walk(cat({{to_frame}, load16500, read_back, {to_original}, load0})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_stopwatch}, load17045, latch, {to_frame}, load0, {to_original},
                        load0})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {"irq 0"}, latch, load16500, {"out 0x20 0x20"}, {to_original},
                        load0})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_original}, load0, load0, load0})).faults, "");
    EXPECT_NE(walk(cat({{to_frame}, load16500, {to_original}, load0, load0, latch})).faults, "");
}

}  // namespace
