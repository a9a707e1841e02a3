// The start-up check of the display adapter, and the bounded retrace waits:
// a PC without a VGA, a VGA in monochrome mode and a display whose retrace
// never comes all end through the error exit with the machine untouched or
// restored, never in a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "app/measurement.h"
#include "app/stopwatch.h"
#include "platform/sim/sim.h"
#include "tests/support/program.h"
#include "tests/support/trace_tools.h"
#include "vorn/display/adapter.h"
#include "vorn/display/retrace.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/ports.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/services.h"

namespace {

using trace_tools::Lines;
using trace_tools::find;
using trace_tools::find_prefix;

const std::string kNoVga = "\nMEMGAUGE needs a VGA display adapter\n";
const std::string kMono = "\nMEMGAUGE needs the VGA in colour mode; type MODE CO80 first\n";
const std::string kNoRetrace = "\nThe display gives no vertical retrace\n";

sim::Config with_adapter(sim::Adapter adapter, uint8_t start_mode = 3) {
    sim::Config config;
    config.adapter = adapter;
    config.start_mode = start_mode;
    return config;
}

// ---- the simulated adapters --------------------------------------------------

// What INT 10h AX=1A00h answers: AL = 1Ah and the active display code in BL
// where the BIOS knows the function, AX and BX as they went elsewhere.
TEST(SimAdapter, DisplayCombinationAsEachBiosAnswersIt) {
    struct Case {
        const char* name;
        sim::Adapter adapter;
        uint8_t start_mode;
        uint32_t eax, ebx;
    };
    const Case cases[] = {
        {"vga", sim::Adapter::vga, 3, 0x1A1A, 0x0008},
        {"vga_mode7", sim::Adapter::vga, 7, 0x1A1A, 0x0007},
        {"mcga", sim::Adapter::mcga, 3, 0x1A1A, 0x000C},
        {"ega", sim::Adapter::ega, 3, 0x1A00, 0x5555},
        {"cga", sim::Adapter::cga, 3, 0x1A00, 0x5555},
        {"mda", sim::Adapter::mda, 7, 0x1A00, 0x5555},
        {"hercules", sim::Adapter::hercules, 7, 0x1A00, 0x5555},
        {"pcjr", sim::Adapter::pcjr, 3, 0x1A00, 0x5555},
        {"tandy", sim::Adapter::tandy, 3, 0x1A00, 0x5555},
    };
    for (const Case& c : cases) {
        sim::reset(with_adapter(c.adapter, c.start_mode));
        BiosRegs regs = {0x1A00, 0x5555, 0, 0};
        bios_int10(&regs);
        EXPECT_EQ(regs.eax & 0xFFFF, c.eax) << c.name;
        EXPECT_EQ(regs.ebx & 0xFFFF, c.ebx) << c.name;
        EXPECT_EQ(vga_present(), c.adapter == sim::Adapter::vga ? 1 : 0) << c.name;
    }
}

// In mode 7 the CRTC and input status 1 answer at 0x3Bx; 0x3DA is then an
// undecoded port that reads 0xFF for ever. Mode 3 brings them back.
TEST(SimAdapter, MonochromeModeMovesCrtcAndStatusTo3Bx) {
    sim::reset(with_adapter(sim::Adapter::vga, 7));
    EXPECT_EQ(sim::vga().bios_mode, 7);
    EXPECT_EQ(inb(0x3CC) & 1, 0);
    EXPECT_EQ(vga_colour_addressing(), 0);
    bool mono_retrace = false, colour_changed = false;
    for (int i = 0; i < 20000; ++i) {
        if (inb(0x3BA) & 0x08) mono_retrace = true;
        if (inb(0x3DA) != 0xFF) colour_changed = true;
    }
    EXPECT_TRUE(mono_retrace) << "input status 1 at 0x3BA shows the retrace";
    EXPECT_FALSE(colour_changed) << "0x3DA is not decoded in mode 7";
    outb(0x3D4, 0x0C);
    EXPECT_EQ(inb(0x3D4), 0xFF);
    outb(0x3B4, 0x0C);
    EXPECT_EQ(inb(0x3B4), 0x0C);

    BiosRegs regs = {0x0003, 0, 0, 0};
    bios_int10(&regs);
    EXPECT_EQ(vga_colour_addressing(), 1);
    EXPECT_EQ(inb(0x3BA), 0xFF);
    bool colour_retrace = false;
    for (int i = 0; i < 20000 && !colour_retrace; ++i) colour_retrace = inb(0x3DA) & 0x08;
    EXPECT_TRUE(colour_retrace);
}

// ---- the check at start ------------------------------------------------------

// Lines of the trace that touch the machine: vectors, aliases, ports, the
// BIOS (other than the display combination itself).
Lines touching(const Lines& trace) {
    Lines touched;
    for (const std::string& line : trace)
        for (const char* prefix : {"dpmi ", "out ", "outw ", "int10 ax=0x00", "int10 ax=0x4f"})
            if (line.rfind(prefix, 0) == 0) touched.push_back(line);
    return touched;
}

struct RefusalCase {
    const char* name;
    sim::Adapter adapter;
    uint8_t start_mode;
    std::vector<std::string> args;
    std::string message;
    bool reads_misc;   // the misc output register is read (a VGA was found)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsWithStatusOneAndNothingTouched) {
    const RefusalCase& c = GetParam();
    sim::RunOutcome out = program::run(c.args, with_adapter(c.adapter, c.start_mode));
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, c.message);
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.vga.bios_mode, c.start_mode) << "the display mode was changed";
    EXPECT_EQ(out.pit.count, 65536u);
    EXPECT_EQ(out.pit.mode, 3) << "the PIT was reprogrammed";
    EXPECT_EQ(touching(out.trace), Lines{}) << trace_tools::text(out.trace);
    EXPECT_GE(find_prefix(out.trace, "int10 ax=0x1a00 -> "), 0);
    EXPECT_EQ(find(out.trace, "in 0x3cc 0x66") >= 0, c.reads_misc);
    // No status poll either: nothing waited on the display.
    EXPECT_EQ(find_prefix(out.trace, "in 0x3da"), -1);
    ASSERT_FALSE(out.trace.empty());
    EXPECT_EQ(out.trace.back(), "exit 1");
}

INSTANTIATE_TEST_SUITE_P(Adapters, Refusal, ::testing::Values(
    RefusalCase{"ega", sim::Adapter::ega, 3, {}, kNoVga, false},
    RefusalCase{"cga", sim::Adapter::cga, 3, {}, kNoVga, false},
    RefusalCase{"cga_given_counts", sim::Adapter::cga, 3, {"-r1", "-w1"}, kNoVga, false},
    RefusalCase{"mda", sim::Adapter::mda, 7, {"-m"}, kNoVga, false},
    RefusalCase{"hercules", sim::Adapter::hercules, 7, {"-r1", "-w1"}, kNoVga, false},
    RefusalCase{"pcjr", sim::Adapter::pcjr, 3, {"-s"}, kNoVga, false},
    RefusalCase{"tandy", sim::Adapter::tandy, 3, {}, kNoVga, false},
    RefusalCase{"mcga", sim::Adapter::mcga, 3, {}, kNoVga, false},
    RefusalCase{"vga_mode7", sim::Adapter::vga, 7, {}, kMono, true},
    RefusalCase{"vga_mode7_given_counts", sim::Adapter::vga, 7, {"-r1", "-w1"}, kMono, true}));

// Help and the option errors come before the check and work on any adapter.
TEST(DisplayCheck, HelpAndIllegalArgumentOnAnyAdapter) {
    sim::RunOutcome vga_help = program::run({"-h"});
    sim::RunOutcome vga_bad = program::run({"-q"});
    for (sim::Adapter adapter : {sim::Adapter::cga, sim::Adapter::hercules, sim::Adapter::vga}) {
        uint8_t mode = adapter == sim::Adapter::hercules || adapter == sim::Adapter::vga ? 7 : 3;
        sim::RunOutcome help = program::run({"-h"}, with_adapter(adapter, mode));
        EXPECT_EQ(help.status, 1);
        EXPECT_EQ(help.output, vga_help.output);
        EXPECT_EQ(find_prefix(help.trace, "int10"), -1);
        sim::RunOutcome bad = program::run({"-q"}, with_adapter(adapter, mode));
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.output, vga_bad.output);
        EXPECT_NE(bad.output.find("Illegal argument: -q"), std::string::npos);
    }
}

// On a VGA in colour mode the check asks first and touches nothing: the
// display combination and the misc output read come before the alias and
// the first vector call.
TEST(DisplayCheck, VgaInColourModeIsAskedBeforeAnythingElse) {
    sim::RunOutcome out = program::run({"-r1", "-w1"});
    EXPECT_EQ(out.status, 0);
    const Lines& t = out.trace;
    long combination = find(t, "int10 ax=0x1a00 -> ax=0x1a1a bx=0x0008");
    long misc = find(t, "in 0x3cc 0x67");
    long alias = find_prefix(t, "dpmi 0x000a");
    ASSERT_GE(combination, 0);
    ASSERT_GE(misc, 0);
    EXPECT_LT(combination, misc);
    EXPECT_LT(misc, alias);
    EXPECT_LT(misc, find_prefix(t, "dpmi 0x0204"));
}

// ---- a display without retrace ----------------------------------------------

// A wait on a status bit that never changes gives up after the bound: about
// 0.2 s of PIT counts after the quiet polls, whatever rate the PIT runs at.
TEST(BoundedWait, GivesUpOnABitThatNeverChanges) {
    struct Case {
        const char* name;
        uint8_t start_mode;      // 7: 0x3DA reads 0xFF, so bit 3 stays set
        sim::Retrace retrace;
        uint16_t pit_count;      // 0: the BIOS's mode 3 as reset leaves it
        uint8_t (*wait)(void);
    };
    const Case cases[] = {
        {"no_retrace_level", 3, sim::Retrace::none, 0, wait_vertical_retrace},
        {"no_retrace_edge", 3, sim::Retrace::none, 0, wait_vertical_retrace_start},
        {"undecoded_port_edge", 7, sim::Retrace::normal, 0, wait_vertical_retrace_start},
        {"frame_timer_rate", 3, sim::Retrace::none, 16500, wait_vertical_retrace},
        {"standard_rate_mode2", 3, sim::Retrace::none, 1, wait_vertical_retrace},
        // A little over the ~156 counts that pass between two PIT reads
        // here: most reads find the count reloaded, and what it counted
        // before the reload carries the bound.
        {"small_divisor", 3, sim::Retrace::none, 180, wait_vertical_retrace},
    };
    for (const Case& c : cases) {
        sim::Config config = with_adapter(sim::Adapter::vga, c.start_mode);
        config.retrace = c.retrace;
        sim::reset(config);
        if (c.pit_count) pit_load_channel0(c.pit_count == 1 ? 0 : c.pit_count);
        uint64_t start = sim::now_ns();
        EXPECT_EQ(c.wait(), 0) << c.name;
        uint64_t took = sim::now_ns() - start;
        EXPECT_GT(took, 200000000ull) << c.name;
        EXPECT_LT(took, 800000000ull) << c.name;
    }
}

// The library's wait for the active display is bounded too: where the
// status port never changes (0x3DA undecoded in mode 7) the register change
// is made after the bound instead of never.
TEST(BoundedWait, DisplayStartGoesOnWhenTheStatusNeverChanges) {
    sim::reset(with_adapter(sim::Adapter::vga, 7));
    sim::trace_clear();
    uint64_t start = sim::now_ns();
    set_display_start(0x1234, 0);
    uint64_t took = sim::now_ns() - start;
    EXPECT_GT(took, 200000000ull);
    EXPECT_LT(took, 800000000ull);
    EXPECT_GE(find(sim::trace(), "outw 0x3d4 0x120c"), 0) << "the start address was not written";
}

// A normal wait reads the status port and nothing else: the bound leaves the
// port trace of a working display as it was.
TEST(BoundedWait, NormalWaitsReadOnlyTheStatusPort) {
    sim::reset();
    sim::trace_clear();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(wait_vertical_retrace_start(), 1);
        EXPECT_EQ(wait_vertical_retrace(), 1);
    }
    for (const std::string& line : sim::trace()) EXPECT_EQ(line.rfind("in 0x3da ", 0), 0u) << line;
    // A whole run reads channel 0 only for the BIOS clock: read back at two
    // retrace starts before the install and once just before its load,
    // latched from just before vector 8 goes back on; never in a retrace
    // wait.
    sim::RunOutcome out = program::run({});
    EXPECT_EQ(out.status, 0);
    const long given_back = find(out.trace, trace_tools::initial_vector_line(8));
    ASSERT_GT(given_back, 3);
    EXPECT_EQ(out.trace[size_t(given_back - 3)], "out 0x43 0x00");
    long latches = 0, reads = 0, read_backs = 0;
    for (size_t i = 0; i < out.trace.size(); ++i) {
        const std::string& line = out.trace[i];
        if (line == "out 0x43 0x00") {
            ++latches;
            EXPECT_GE(long(i), given_back - 3) << "a PIT latch before the hand-back, line " << i;
        }
        if (line == "out 0x43 0xc2") ++read_backs;
        if (line.rfind("in 0x40 ", 0) == 0) ++reads;
    }
    EXPECT_EQ(read_backs, 3);
    EXPECT_EQ(reads, 3 * read_backs + 2 * latches);
}

void expect_restored_after_no_retrace(const sim::RunOutcome& out) {
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, kNoRetrace);
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.pit.count, 65536u);
    EXPECT_EQ(out.pit.mode, 2);
    EXPECT_EQ(out.vga.bios_mode, 3);
    EXPECT_EQ(out.vga.vbe_mode, 0);
    ASSERT_FALSE(out.trace.empty());
    EXPECT_EQ(out.trace.back(), "exit 1");
}

// The whole run: the frame timer's install finds no retrace, gives vector 8
// back and loads the standard count, and the run ends through the error exit.
// Timer interrupts at the old rate reach the installed handler meanwhile; it
// gives up its own wait once and then re-arms without waiting.
TEST(NoRetrace, RunEndsThroughTheErrorExitWithEverythingRestored) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-r1", "-w1"}, {"-m", "-s"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        sim::Config config;
        config.retrace = sim::Retrace::none;
        sim::RunOutcome out = program::run(args, config);
        expect_restored_after_no_retrace(out);
        const Lines& t = out.trace;
        const std::string frame_timer = trace_tools::set_vector_line(8, 0x28, isr_offset(frame_timer_entry));
        const std::string original = trace_tools::set_vector_line(8, 0x10, 0x1080);
        long installed = find(t, frame_timer);
        long given_back = find(t, original);
        ASSERT_GE(installed, 0);
        ASSERT_GT(given_back, installed);
        // The wait read the PIT (the bound) between the install and the give-back,
        // and the PIT was left at the standard count straight after it.
        long latch = find(t, "out 0x43 0x00", size_t(installed));
        EXPECT_GT(latch, installed);
        EXPECT_LT(latch, given_back);
        EXPECT_TRUE(trace_tools::contains_in_order(Lines(t.begin() + given_back, t.end()),
                                                   {original, "out 0x43 0x34", "out 0x40 0x00", "out 0x40 0x00",
                                                    "exit 1"}));
        // Nothing else installed, no mode set, no second vector-8 owner.
        EXPECT_EQ(find_prefix(t, "dpmi 0x0205 bl=0x09"), -1);
        EXPECT_EQ(find_prefix(t, "int10 ax=0x00"), -1);
        EXPECT_EQ(find(t, trace_tools::set_vector_line(8, 0x28, isr_offset(stopwatch_entry))), -1);
    }
}

// The retrace goes away in the middle of a measured run: the stopwatch's
// start gives up, hands vector 8 back to the frame timer, and the error exit
// removes the services and restores text mode before the message.
TEST(NoRetrace, LostDuringMeasurementEndsThroughTheErrorExit) {
    sim::reset();
    sim::RunOutcome out = sim::run([] {
        if (!services_start(16500)) return 3;
        set_mode_13h();
        sim::set_retrace(sim::Retrace::none);
        run_measurement();
        return 4;
    });
    expect_restored_after_no_retrace(out);
    const Lines& t = out.trace;
    long stopwatch = find(t, trace_tools::set_vector_line(8, 0x28, isr_offset(stopwatch_entry)));
    ASSERT_GE(stopwatch, 0);
    long back_to_frame_timer =
        find(t, trace_tools::set_vector_line(8, 0x28, isr_offset(frame_timer_entry)), size_t(stopwatch));
    long original = find(t, trace_tools::set_vector_line(8, 0x10, 0x1080), size_t(stopwatch));
    long keyboard = find(t, trace_tools::set_vector_line(9, 0x10, 0x1090), size_t(stopwatch));
    long text_mode = find(t, "int10 ax=0x0003 -> ax=0x0003", size_t(stopwatch));
    EXPECT_GT(back_to_frame_timer, stopwatch);
    EXPECT_GT(original, back_to_frame_timer);
    EXPECT_GT(keyboard, original);
    EXPECT_GT(text_mode, keyboard);
    EXPECT_EQ(find_prefix(t, "wbinvd"), -1);
}

// In the handler, with interrupts off, the first wait that runs out marks the
// retrace missing; later ticks re-arm the PIT at once instead of holding
// interrupts off for the whole bound again. A new install clears the mark.
TEST(NoRetrace, HandlerGivesUpOnceThenReArmsWithoutWaiting) {
    sim::reset();
    ASSERT_EQ(frame_timer_install(16500), 1);
    sim::set_retrace(sim::Retrace::none);
    uint32_t first = frame_ticks;
    uint64_t start = sim::now_ns();
    while (frame_ticks - first < 1) wait_hint();
    uint64_t first_tick_done = sim::now_ns();
    EXPECT_EQ(frame_retrace_missing, 1);
    EXPECT_GT(first_tick_done - start, 200000000ull) << "the first tick waited out the bound";
    while (frame_ticks - first < 6) wait_hint();
    uint64_t five_more = sim::now_ns() - first_tick_done;
    EXPECT_LT(five_more, 6 * 14000000ull) << "later ticks come at the divisor's rate";
    frame_timer_remove();
    sim::set_retrace(sim::Retrace::normal);
    ASSERT_EQ(frame_timer_install(16500), 1);
    EXPECT_EQ(frame_retrace_missing, 0);
    frame_timer_remove();
}

}  // namespace
