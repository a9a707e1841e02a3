// Whole runs of the program: the run sequence, the report after the banner,
// error_exit, and the memgauge-sim binary.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/settings.h"
#include "platform/sim/sim.h"
#include "tests/support/program.h"
#include "tests/support/trace_tools.h"
#include "vorn/display/screen.h"
#include "vorn/services/services.h"

namespace {

using program::Argv;
using trace_tools::find_prefix;
using trace_tools::rfind_prefix;

// The tests compare whole outputs, so this text, including the newline before it and the blank
// line after it, has to match what the program prints character for character.
const std::string kBanner =
    "\nMEMGAUGE v1.30 - A VORN Utility - Copyright (c) the VORN developers\n\n";

// Builds the expected read section from text that is already formatted. Nothing is calculated
// here, so a wrong number in the program cannot carry over into the expectation. The figures are
// either empty, for the short output, or four strings padded to eight characters, in the order in
// which they are printed.
std::string read_section(const std::string& memory, const std::string& frames, const std::string& seconds,
                         const std::vector<std::string>& figures) {
    // 1024 x 4096 = 4194304 doublewords of 4 bytes make the 16 megabytes.
    std::string s = "1024 x 4096 doublewords = 16 megabytes were read from " + memory + " memory\n\n" +
                    "Timing results: " + frames + " frames, " + seconds + " seconds\n\n";
    if (figures.empty()) return s;
    return s + "Megabytes per second    : " + figures[0] + "\n" + "Kilobytes per frame     : " + figures[1] +
           "\n" + "Frames per 16 kilobytes : " + figures[2] + "\n" + "CPU clocks per read     : " + figures[3] +
           "\n\n";
}

// The write counterpart of read_section. It moves four times as much data, 1024 x 16384
// doublewords, so the block in the third figure is 64 kilobytes and that figure is still the frame
// count divided by 1024.
std::string write_section(const std::string& memory, const std::string& frames, const std::string& seconds,
                          const std::vector<std::string>& figures) {
    std::string s = "1024 x 16384 doublewords = 64 megabytes were written to " + memory + " memory\n\n" +
                    "Timing results: " + frames + " frames, " + seconds + " seconds\n\n";
    if (figures.empty()) return s;
    return s + "Megabytes per second    : " + figures[0] + "\n" + "Kilobytes per frame     : " + figures[1] +
           "\n" + "Frames per 64 kilobytes : " + figures[2] + "\n" + "CPU clocks per write    : " + figures[3] +
           "\n\n";
}

// The numbers fit 70 frames a second and a 66.67 MHz clock: 100 / 70 = 1.43 seconds, 16 / 1.4286 =
// 11.20 megabytes per second, 16384 / 100 = 163.84 kilobytes per frame, 100 / 1024 = 0.10 frames,
// and 66670000 x 1.4286 / 4194304 = 22.71 clocks.
const std::string kRead100 = read_section("video", "100", "1.43", {"   11.20", "  163.84", "    0.10", "   22.71"});
// The same arithmetic for 64 megabytes: 250 / 70 = 3.57 seconds, 64 / 3.5714 = 17.92, 65536 / 250
// = 262.14, 250 / 1024 = 0.24, and 66670000 x 3.5714 / 16777216 = 14.19 clocks.
const std::string kWrite250 = write_section("video", "250", "3.57", {"   17.92", "  262.14", "    0.24", "   14.19"});

struct ReportCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and may hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string after_banner;
};

class CompletedRun : public ::testing::TestWithParam<ReportCase> {};

// Runs with given frame counts measure nothing: the banner and the report
// follow the services' stop, and the display is never touched.
TEST_P(CompletedRun, PrintsBannerThenReport) {
    const ReportCase& c = GetParam();
    sim::RunOutcome out = program::run(c.args);
    EXPECT_FALSE(out.exited);
    EXPECT_EQ(out.output, kBanner + c.after_banner);
    EXPECT_TRUE(out.vectors_changed.empty());
    // A full count of 65536 is the standard timer rate, so this fails if the services' divisor is
    // still loaded after the run.
    EXPECT_EQ(out.pit.count, 65536u);
    // The short prefix matches a BIOS mode set (AH=00h) with any mode number; 4F02h is the VBE
    // mode set. A result of -1 means that no trace line matched.
    EXPECT_EQ(find_prefix(out.trace, "int10 ax=0x00"), -1) << "the display mode was changed";
    EXPECT_EQ(find_prefix(out.trace, "int10 ax=0x4f02"), -1) << "the display mode was changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, CompletedRun, ::testing::Values(
    ReportCase{"both", {"-r100", "-w250"}, kRead100 + kWrite250},
    ReportCase{"both_read_first", {"-w250", "-r100"}, kRead100 + kWrite250},
    ReportCase{"read_only", {"-r100"}, kRead100},
    ReportCase{"write_only", {"-w250"}, kWrite250},
    ReportCase{"read_duplicate", {"-r100", "-r0"}, kRead100},
    ReportCase{"short", {"-s", "-sfoo", "-r100", "-w250"},
               read_section("video", "100", "1.43", {}) + write_section("video", "250", "3.57", {})},
    ReportCase{"main_memory", {"-m", "-r100", "-w250"},
               read_section("main", "100", "1.43", {"   11.20", "  163.84", "    0.10", "   22.71"}) +
                   write_section("main", "250", "3.57", {"   17.92", "  262.14", "    0.24", "   14.19"})},
    ReportCase{"cpu_trailing_text", {"-c66.67MHz", "-r100"}, kRead100},
    ReportCase{"cpu_negative", {"-c-5", "-r100"},
               read_section("video", "100", "1.43", {"   11.20", "  163.84", "    0.10", "   -1.70"})},
    ReportCase{"cpu_100", {"/C100", "-w250"},
               write_section("video", "250", "3.57", {"   17.92", "  262.14", "    0.24", "   21.29"})},
    ReportCase{"one_frame", {"-r1"},
               read_section("video", "1", "0.01", {" 1120.00", "16384.00", "    0.00", "    0.23"})},
    ReportCase{"leading_zeros", {"-r0005", "-s"}, read_section("video", "5", "0.07", {})},
    ReportCase{"trailing_text", {"-r12x", "-s"}, read_section("video", "12", "0.17", {})},
    ReportCase{"negative_read", {"-r-5"},
               read_section("video", "-5", "-0.07", {" -224.00", "-3276.80", "   -0.00", "   -1.14"})},
    ReportCase{"negative_write", {"-w-99", "-s"}, write_section("video", "-99", "-1.41", {})},
    ReportCase{"longest_count", {"-r1234", "-s"}, read_section("video", "1234", "17.63", {})},
    // The VESA mode is checked and set, but no measurement uses it.
    ReportCase{"vesa_mode_without_measurement", {"-v101", "-r100"}, kRead100}
), [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The services run from after the code alias to before the report, with the
// application's divisor 16500 (0x4074) in the interval timer.
TEST(RunSequence, ServicesAroundTheReport) {
    sim::RunOutcome out = program::run({"-r500"});
    const std::vector<std::string>& t = out.trace;
    // 000Ah creates the alias descriptor and 0205h sets a protected mode interrupt vector.
    int alias = find_prefix(t, "dpmi 0x000a");
    int first_set = find_prefix(t, "dpmi 0x0205");
    int last_set = rfind_prefix(t, "dpmi 0x0205");
    // A missing line has index -1, which would pass the less-than checks below, so its presence is
    // asserted first.
    ASSERT_NE(alias, -1);
    ASSERT_NE(first_set, -1);
    EXPECT_LT(alias, first_set);
    // Two different vector sets are needed, since the first installs a handler and the last puts
    // an old one back.
    EXPECT_LT(first_set, last_set);
    // The timer takes its divisor low byte first, so 0x4074 appears as 0x74 and then, in the very
    // next trace line, 0x40.
    int low = find_prefix(t, "out 0x40 0x74");
    ASSERT_NE(low, -1) << "divisor 16500 never loaded";
    EXPECT_EQ(t[low + 1], "out 0x40 0x40");
    EXPECT_GT(low, first_set);
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.pit.count, 65536u);
    EXPECT_EQ(out.output, kBanner + read_section("video", "500", "7.14",
                                                 {"    2.24", "   32.77", "    0.49", "  113.54"}));
}

// What may follow the banner of a measured run, whatever counts the
// simulated clock gives: the read section, then the write section, each
// left out when its count is zero, each naming `memory`.
bool is_measured_report(const std::string& after_banner, const std::string& memory, bool short_output) {
    // The count has to start with a digit from 1 to 9, so a zero or negative count never matches.
    const std::string frames = "[1-9][0-9]* frames, [0-9]+\\.[0-9]{2} seconds\n\n";
    const std::string figure = " *[0-9]+\\.[0-9]{2}\n";
    // Makes one section as an optional group. With short_output the four figure lines are not part
    // of the pattern, so a full report fails as a short one and a short report fails as a full
    // one.
    auto section = [&](const std::string& first_line, const std::string& block, const std::string& clocks) {
        std::string s = "(" + first_line + " " + memory + " memory\n\nTiming results: " + frames;
        // The last figure drops its own newline because the two added after it already end the
        // line and make the blank one.
        if (!short_output)
            s += "Megabytes per second    :" + figure + "Kilobytes per frame     :" + figure + block + " :" +
                 figure + clocks + " :" + figure.substr(0, figure.size() - 1) + "\n\n";
        return s + ")?";
    };
    std::regex report(section("1024 x 4096 doublewords = 16 megabytes were read from", "Frames per 16 kilobytes",
                              "CPU clocks per read    ") +
                      section("1024 x 16384 doublewords = 64 megabytes were written to", "Frames per 64 kilobytes",
                              "CPU clocks per write   "));
    // The match covers the whole text, so anything before, between or after the two sections
    // fails.
    return std::regex_match(after_banner, report);
}

struct MeasuredCase {
    const char* name;
    std::vector<std::string> args;
    const char* memory;
    bool short_output;
};

class MeasuredRun : public ::testing::TestWithParam<MeasuredCase> {};

// A measured run, on video or on main memory: the report after the banner,
// the measurement in mode 13h (set for main memory too) and text mode after
// it, and the machine left as it was found.
TEST_P(MeasuredRun, ReportsAndLeavesTheMachineAsItWas) {
    const MeasuredCase& c = GetParam();
    sim::RunOutcome out = program::run(c.args);
    EXPECT_FALSE(out.exited);
    // This has to stop the test on a mismatch: the substr below throws if the output is shorter
    // than the banner.
    ASSERT_EQ(out.output.compare(0, kBanner.size(), kBanner), 0) << out.output;
    EXPECT_TRUE(is_measured_report(out.output.substr(kBanner.size()), c.memory, c.short_output)) << out.output;
    int mode13 = find_prefix(out.trace, "int10 ax=0x0013");
    ASSERT_NE(mode13, -1);
    // The search starts at the mode 13h line, so a text mode set before the measurement does not
    // count.
    EXPECT_NE(find_prefix(out.trace, "int10 ax=0x0003", mode13), -1) << "text mode not restored";
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.pit.count, 65536u);
    EXPECT_EQ(out.vga.bios_mode, 3);
}

// Neither case gives a frame count, which is what makes the program measure.
INSTANTIATE_TEST_SUITE_P(Memories, MeasuredRun, ::testing::Values(
    MeasuredCase{"video_memory", {}, "video", false},
    MeasuredCase{"main_memory_short", {"-m", "-s"}, "main", true}
), [](const ::testing::TestParamInfo<MeasuredCase>& info) { return std::string(info.param.name); });

// The structural check itself tells good and bad reports apart.
TEST(RunSequence, MeasuredReportShape) {
    struct Case {
        std::string text;
        const char* memory;
        bool short_output;
        bool ok;
    };
    const Case cases[] = {
        {"", "video", false, true},
        {kRead100 + kWrite250, "video", false, true},
        {kWrite250, "video", false, true},
        {kWrite250 + kRead100, "video", false, false},        // write before read
        {kRead100, "main", false, false},                      // wrong memory name
        {read_section("video", "100", "1.43", {}), "video", false, false},
        {read_section("video", "100", "1.43", {}), "video", true, true},
        {read_section("video", "0", "0.00", {}), "video", true, false},  // zero count printed
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_measured_report(c.text, c.memory, c.short_output), c.ok) << c.text;
}

// A completed run ends with status 0, whatever its last line was; only the
// help and the errors end with 1.
TEST(RunSequence, CompletedRunEndsWithStatusZero) {
    // The list mixes runs with given counts and runs that measure: the last two name no count.
    const std::vector<std::vector<std::string>> runs = {
        {"-r100", "-w250"}, {"-s", "-r100"}, {"-s", "-w1"}, {"-m", "-c33"}, {},
    };
    for (const auto& args : runs) {
        sim::RunOutcome out = program::run(args);
        EXPECT_TRUE(out.completed) << testing::PrintToString(args);
        EXPECT_FALSE(out.exited) << testing::PrintToString(args);
        EXPECT_EQ(out.status, 0) << testing::PrintToString(args);
    }
}

// error_exit: services first, then text mode, then the message verbatim.
TEST(ErrorExit, CleansUpThenPrintsMessageVerbatim) {
    struct Case {
        const char* name;
        bool services;
        bool graphics;
        const char* message;
    };
    // The per cent signs would come out changed if the message were used as a printf format. A
    // null message prints nothing, but the clean-up is still expected.
    const Case cases[] = {
        {"plain", false, false, "\nVESA mode not supported\n"},
        {"per_cent", false, false, "100% %s %d %n done"},
        {"no_message", false, false, nullptr},
        {"graphics", false, true, "gone"},
        {"services_and_graphics", true, true, "%x"},
        {"services_no_message", true, false, nullptr},
    };
    for (const Case& c : cases) {
        sim::reset();
        sim::RunOutcome out = sim::run([&]() -> int {
            if (c.services) services_start(16500);
            if (c.graphics) set_mode_13h();
            // Starting the services and setting the mode leave lines of the same kinds as the
            // clean-up. Clearing the trace here leaves only what error_exit does for the checks
            // below.
            sim::trace_clear();
            error_exit(c.message);
        });
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.output, c.message ? c.message : "");
        EXPECT_TRUE(out.vectors_changed.empty());
        EXPECT_EQ(out.pit.count, 65536u);
        EXPECT_EQ(out.vga.bios_mode, 3);
        int text_mode = find_prefix(out.trace, "int10 ax=0x0003");
        EXPECT_EQ(text_mode != -1, c.graphics) << "text mode set only after a graphics mode";
        int restore = rfind_prefix(out.trace, "dpmi 0x0205");
        EXPECT_EQ(restore != -1, c.services);
        // The last vector restore has to come before the first text mode set.
        if (c.services && c.graphics) { EXPECT_LT(restore, text_mode); }
    }
}

#ifdef MEMGAUGE_SIM_BINARY
// The status is the exit code, or -1 if the command could not be started or did not exit normally.
struct Shell {
    int status;
    std::string output;
};

// Runs the command through the system shell and collects its standard output only; standard error
// is not captured.
Shell shell(const std::string& command) {
    Shell result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    // pclose waits for the command and returns a wait status, from which the exit code has to be
    // extracted.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(SimBinary, ReportFromGivenCounts) {
    Shell r = shell(std::string(MEMGAUGE_SIM_BINARY) + " -r100 -w250");
    EXPECT_EQ(r.output, kBanner + kRead100 + kWrite250);
}

TEST(SimBinary, NoVesaBios) {
    Shell r = shell(std::string("MEMGAUGE_SIM_VBE=none ") + MEMGAUGE_SIM_BINARY + " -v101 -r500");
    // The whole output is the message, so a missing VESA BIOS ends the run before the banner is
    // printed.
    EXPECT_EQ(r.output, "\nVESA Bios Extensions not found\n");
    EXPECT_EQ(r.status, 1);
}

TEST(SimBinary, HelpAndIllegalArgument) {
    Shell r = shell(std::string(MEMGAUGE_SIM_BINARY) + " -h");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.compare(0, kBanner.size(), kBanner), 0);
    EXPECT_NE(r.output.find("Usage: MEMGAUGE [options]\n\n"), std::string::npos);
    // The per cent signs have to come back as typed, which fails if the argument is used as a
    // format.
    r = shell(std::string(MEMGAUGE_SIM_BINARY) + " '-x%s%n'");
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\nIllegal argument: -x%s%n\n";
    // Without this, an output shorter than the tail would make the unsigned subtraction below wrap
    // around.
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}
#endif

}  // namespace
