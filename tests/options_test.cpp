// The command line: option words, the handling order, the option handlers,
// the help, illegal-argument and VESA-absent exits. Every case runs as the
// program on a fresh simulated PC.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/settings.h"
#include "platform/sim/sim.h"
#include "tests/support/program.h"

namespace {

using program::Argv;

// Comes first in the help and illegal-argument outputs, but not in the one for a missing VESA
// BIOS.
const std::string kBanner =
    "\nMEMGAUGE v1.30 - A VORN Utility - Copyright (c) the VORN developers\n\n";

const std::string kUsage =
    "Usage: MEMGAUGE [options]\n\n"
    "-h          Displays this help screen\n"
    "-c[speed]   Sets the CPU speed setting (defaults to 66.67 Mhz)\n"
    "-r[frames]  Reproduces MEMGAUGE read results from other video cards\n"
    "-w[frames]  Reproduces MEMGAUGE write results from other video cards\n"
    "-m          Measures the performance of main memory instead of video memory\n"
    "-v[mode]    Selects the video mode to be tested\n"
    "-s          Selects the short ouput format\n"
    "\nSee the documentation for details\n";

const std::string kNoVesa = "\nVESA Bios Extensions not found\n";

// The argument is joined in as plain text and must come back unchanged, including per cent signs
// and words thousands of characters long.
std::string illegal(const std::string& arg) {
    return kBanner + kUsage + "\nIllegal argument: " + arg + "\n";
}

// Only the option phase, followed by a line that shows the settings it left.
sim::RunOutcome run_options(const std::vector<std::string>& args, sim::Config config = sim::Config()) {
    // Lives outside the lambda, so the argument vector outlasts the run that uses it.
    Argv a(args);
    sim::reset(config);
    // The 0 is reached only if handle_options returns. When an option ends the program instead,
    // the settings line is not printed and the outcome is marked as exited.
    return sim::run([&] {
        handle_options(a.argc(), a.argv());
        printf("%s", "\n#settings ");
        // %a writes a double in hexadecimal without rounding, so comparing the text compares the
        // exact values. The format has to stay identical to the one in settings_line.
        printf("cpu=%a mode=0x%x measure=%d write=%a read=%a main=%d short=%d\n", cpu_mhz,
               (unsigned)test_mode, measure_enabled, RunResults.write_frames, RunResults.read_frames,
               RunResults.main_memory, RunResults.short_output);
        return 0;
    });
}

// The defaults are what an empty command line must leave, which the case "none" checks. Other
// cases state only their differences from these.
struct Settings {
    double cpu = 66.67;
    int mode = 0x13;
    // Becomes 0 as soon as a read or write count is given on the command line, since the results
    // are then reproduced and not measured.
    int measure = 1;
    double write = 0.0;
    double read = 0.0;
    int main = 0;
    int short_output = 0;
};

// Builds the whole expected output of run_options, so a stray message from the option phase makes
// the comparison fail, as a wrong setting does.
std::string settings_line(const Settings& s) {
    char line[256];
    snprintf(line, sizeof line,
             "\n#settings cpu=%a mode=0x%x measure=%d write=%a read=%a main=%d short=%d\n", s.cpu,
             (unsigned)s.mode, s.measure, s.write, s.read, s.main, s.short_output);
    return line;
}

// A trace line of a VBE function 4F00h call, whichever way it reached the BIOS.
bool asked_for_vesa(const std::vector<std::string>& trace) {
    for (const std::string& line : trace)
        if (line.find("4f00") != std::string::npos || line.find("4F00") != std::string::npos) return true;
    return false;
}

// Takes a plain function pointer, so the lambdas passed in the case table cannot capture anything.
Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

struct SettingsCase {
    // Becomes part of the test name, so it must be unique within its table and use only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    Settings expected;
};

class OptionSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(OptionSettings, LeavesSettings) {
    const SettingsCase& c = GetParam();
    sim::RunOutcome out = run_options(c.args);
    EXPECT_FALSE(out.exited) << out.output;
    // Nothing else is printed in the option phase.
    EXPECT_EQ(out.output, settings_line(c.expected));
}

// Numbers are read from the start of the value and trailing text is ignored, so -c10x5 gives 10.
// Mode digits are read as a decimal number and matched to the hexadecimal mode: -v0101 is 101 and
// selects 0x101, while 4294967309 is 2^32 + 13, wraps to 13 and selects 0x13. For a repeated
// option the first word counts and the later one is not examined, so -r0 after -r100 is no error
// although it is illegal alone. The -r and -w values here have at most four characters, blanks,
// signs and leading zeros included.
INSTANTIATE_TEST_SUITE_P(Cases, OptionSettings, ::testing::Values(
    SettingsCase{"none", {}, Settings()},
    SettingsCase{"cpu", {"-c100"}, with([](Settings& s) { s.cpu = 100; })},
    SettingsCase{"cpu_negative", {"-c-5"}, with([](Settings& s) { s.cpu = -5; })},
    SettingsCase{"cpu_trailing_text", {"-c66.67MHz"}, with([](Settings& s) { s.cpu = 66.67; })},
    SettingsCase{"cpu_exponent", {"/C1.5e2"}, with([](Settings& s) { s.cpu = 150; })},
    SettingsCase{"cpu_fraction", {"-c.5"}, with([](Settings& s) { s.cpu = 0.5; })},
    SettingsCase{"cpu_rounding", {"-c33.333333333333333333"}, with([](Settings& s) { s.cpu = 33.333333333333333333; })},
    SettingsCase{"cpu_hex_prefix_is_decimal_text", {"-c10x5"}, with([](Settings& s) { s.cpu = 10; })},
    SettingsCase{"read", {"-r1234"}, with([](Settings& s) { s.read = 1234; s.measure = 0; })},
    SettingsCase{"read_zeros", {"-r0005"}, with([](Settings& s) { s.read = 5; s.measure = 0; })},
    SettingsCase{"read_trailing", {"-r12x"}, with([](Settings& s) { s.read = 12; s.measure = 0; })},
    SettingsCase{"read_negative", {"-r-99"}, with([](Settings& s) { s.read = -99; s.measure = 0; })},
    SettingsCase{"read_blank", {"/R  42"}, with([](Settings& s) { s.read = 42; s.measure = 0; })},
    SettingsCase{"read_duplicate", {"-r100", "-r0"}, with([](Settings& s) { s.read = 100; s.measure = 0; })},
    SettingsCase{"write", {"-w9999"}, with([](Settings& s) { s.write = 9999; s.measure = 0; })},
    SettingsCase{"write_negative", {"/W-1"}, with([](Settings& s) { s.write = -1; s.measure = 0; })},
    SettingsCase{"write_duplicate", {"-w7", "-wfoo"}, with([](Settings& s) { s.write = 7; s.measure = 0; })},
    SettingsCase{"main", {"-m"}, with([](Settings& s) { s.main = 1; })},
    SettingsCase{"main_duplicate", {"/M", "-mfoo"}, with([](Settings& s) { s.main = 1; })},
    SettingsCase{"short", {"-s"}, with([](Settings& s) { s.short_output = 1; })},
    SettingsCase{"short_duplicate", {"-s", "-sfoo"}, with([](Settings& s) { s.short_output = 1; })},
    SettingsCase{"mode13", {"-v13"}, Settings()},
    SettingsCase{"mode13_zero", {"-v013"}, Settings()},
    SettingsCase{"mode13_trailing", {"-v13x"}, Settings()},
    SettingsCase{"mode13_wrapped", {"-v4294967309"}, Settings()},
    SettingsCase{"mode100", {"-v100"}, with([](Settings& s) { s.mode = 0x100; })},
    SettingsCase{"mode101", {"/V0101"}, with([](Settings& s) { s.mode = 0x101; })},
    SettingsCase{"mode103", {"-v103"}, with([](Settings& s) { s.mode = 0x103; })},
    SettingsCase{"mode105", {"-V105"}, with([](Settings& s) { s.mode = 0x105; })},
    SettingsCase{"mode107", {"-v107"}, with([](Settings& s) { s.mode = 0x107; })},
    SettingsCase{"mode_duplicate", {"-v105", "-v14"}, with([](Settings& s) { s.mode = 0x105; })},
    SettingsCase{"all_mixed_case", {"/s", "-V103", "/m", "-R20", "/w10", "-C50"},
                 with([](Settings& s) {
                     // Every option is given once, with mixed prefixes and letter case. Measuring
                     // is off because of -R20 and /w10, and mode 0x103 is still accepted because
                     // the default configuration passes the VESA check.
                     s.cpu = 50; s.mode = 0x103; s.measure = 0; s.write = 10; s.read = 20;
                     s.main = 1; s.short_output = 1;
                 })}
), [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The VESA presence check: only for the VESA modes, and made whether or not
// a measurement follows.
TEST(VideoMode, VesaCheckOnlyForVesaModes) {
    struct Case {
        std::vector<std::string> args;
        bool check;
    };
    // -v013 counts as mode 13 and needs no check. The pairs with -r500 and -w5 turn measuring off,
    // yet the check must still appear in the trace.
    const Case cases[] = {
        {{"-v13"}, false}, {{"-v013"}, false}, {{"-v13x"}, false}, {{}, false},
        {{"-v100"}, true}, {{"-v107", "-r500"}, true}, {{"-w5", "/v103"}, true},
    };
    for (const Case& c : cases) {
        sim::RunOutcome out = run_options(c.args);
        EXPECT_EQ(asked_for_vesa(out.trace), c.check) << testing::PrintToString(c.args);
    }
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    // The complete output, compared for equality, so an extra or missing line fails the case.
    std::string output;
};

class EarlyExit : public ::testing::TestWithParam<ExitCase> {};

// Every early exit ends with status 1, before the services start, with the
// display untouched.
TEST_P(EarlyExit, PrintsAndEndsWithStatusOne) {
    sim::Config config;
    // Without a VESA BIOS, a VESA mode that is handled too early shows itself: for -mx with -v101
    // the output would be the VESA message in place of the illegal argument.
    config.vbe = sim::Vbe::none;
    const ExitCase& c = GetParam();
    // Runs the whole program, not just the option phase as run_options does, so the checks below
    // also show that nothing after the options was started.
    sim::RunOutcome out = program::run(c.args, config);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, c.output);
    EXPECT_TRUE(out.vectors_changed.empty());
    EXPECT_EQ(out.vga.bios_mode, 3);
    // The divisor after a reset, 65536, gives the 18.2 Hz timer tick. Another value would mean
    // that the timer had been reprogrammed.
    EXPECT_EQ(out.pit.count, 65536u);
    // Not merely restored at the end: no vector, port, alias or mode set was
    // ever touched. Only the VESA check's own DPMI calls may appear.
    for (const std::string& line : out.trace) {
        // rfind with position 0 can match only at the start of the line, so a result of 0 means
        // the line begins with the prefix. The blank in "out " and "in " keeps longer words apart,
        // which is why "outw " has its own entry.
        for (const char* prefix : {"dpmi 0x0204", "dpmi 0x0205", "dpmi 0x000a", "int10", "out ", "outw ", "in "})
            EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
    }
    // Has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(out.trace.empty());
    EXPECT_EQ(out.trace.back(), "exit 1");
}

// Help ends with status 1 like the errors do; only the missing message line after the usage tells
// them apart. It has to stay below kBanner and kUsage, which must be initialized first.
const std::string kHelp = kBanner + kUsage;
// Far longer than an ordinary argument, to show that the message repeats it in full without
// cutting it off. It contains no digit, so it is no number for -c either.
const std::string kLong(5000, 'z');

// A value that converts to zero is illegal for -c, -r and -w: -c0x42 stops at the x and gives 0,
// and -c1e-400 underflows to 0. For -r and -w a fifth character is refused whatever the number is,
// so -r12345 fails while -r0005 is accepted. -m and -s must stand alone. In the order cases -c and
// -w come before -m, -w before -r, -r before -m, -m before -v, and -v before -s, wherever the
// words stand on the line.
INSTANTIATE_TEST_SUITE_P(Illegal, EarlyExit, ::testing::Values(
    ExitCase{"unknown_letter", {"-x"}, illegal("-x")},
    ExitCase{"no_prefix", {"x"}, illegal("x")},
    ExitCase{"question", {"?"}, illegal("?")},
    ExitCase{"slash_question", {"/?"}, illegal("/?")},
    ExitCase{"dash_alone", {"-"}, illegal("-")},
    ExitCase{"slash_alone", {"/"}, illegal("/")},
    ExitCase{"empty", {""}, illegal("")},
    ExitCase{"letter_without_prefix", {"r100"}, illegal("r100")},
    ExitCase{"other_prefix", {"+r100"}, illegal("+r100")},
    ExitCase{"non_ascii_letter", {"-\xe8"}, illegal("-\xe8")},
    ExitCase{"help_long", {"-help"}, illegal("-help")},
    ExitCase{"help_x", {"-hx"}, illegal("-hx")},
    ExitCase{"cpu_empty", {"-c"}, illegal("-c")},
    ExitCase{"cpu_zero", {"-c0"}, illegal("-c0")},
    ExitCase{"cpu_zero_point", {"-c0.0"}, illegal("-c0.0")},
    ExitCase{"cpu_negative_zero", {"-c-0"}, illegal("-c-0")},
    ExitCase{"cpu_word", {"-cfast"}, illegal("-cfast")},
    ExitCase{"cpu_hex", {"-c0x42"}, illegal("-c0x42")},
    ExitCase{"cpu_inf", {"-cinf"}, illegal("-cinf")},
    ExitCase{"cpu_nan", {"/Cnan"}, illegal("/Cnan")},
    ExitCase{"cpu_underflow", {"-c1e-400"}, illegal("-c1e-400")},
    ExitCase{"read_empty", {"-r"}, illegal("-r")},
    ExitCase{"read_zero", {"-r0"}, illegal("-r0")},
    ExitCase{"read_word", {"-rabc"}, illegal("-rabc")},
    ExitCase{"read_too_long", {"-r12345"}, illegal("-r12345")},
    ExitCase{"read_too_long_zero", {"-r00000"}, illegal("-r00000")},
    ExitCase{"write_empty", {"/W"}, illegal("/W")},
    ExitCase{"write_zero", {"-w-0"}, illegal("-w-0")},
    ExitCase{"write_too_long", {"-w10000"}, illegal("-w10000")},
    ExitCase{"main_long", {"-mx"}, illegal("-mx")},
    ExitCase{"short_long", {"-s1"}, illegal("-s1")},
    ExitCase{"mode_empty", {"-v"}, illegal("-v")},
    ExitCase{"mode12", {"-v12"}, illegal("-v12")},
    ExitCase{"mode14", {"-v14"}, illegal("-v14")},
    ExitCase{"mode99", {"-v99"}, illegal("-v99")},
    ExitCase{"mode102", {"-v102"}, illegal("-v102")},
    ExitCase{"mode104", {"-v104"}, illegal("-v104")},
    ExitCase{"mode106", {"-v106"}, illegal("-v106")},
    ExitCase{"mode108", {"-v108"}, illegal("-v108")},
    ExitCase{"mode_negative", {"-v-13"}, illegal("-v-13")},
    ExitCase{"mode_hex", {"-v0x13"}, illegal("-v0x13")},
    // The handling order decides, not the line order.
    ExitCase{"order_cpu_before_mode", {"-v14", "-c0"}, illegal("-c0")},
    ExitCase{"order_write_before_read", {"-r0", "-w0"}, illegal("-w0")},
    ExitCase{"order_read_before_mode", {"-v14", "-r0"}, illegal("-r0")},
    ExitCase{"order_mode_before_short", {"-sx", "-v14"}, illegal("-v14")},
    ExitCase{"order_cpu_before_main", {"-mx", "-c0"}, illegal("-c0")},
    ExitCase{"order_write_before_main", {"-mx", "-w0"}, illegal("-w0")},
    ExitCase{"order_read_before_main", {"-mx", "-r0"}, illegal("-r0")},
    ExitCase{"order_main_before_mode", {"-mx", "-v14"}, illegal("-mx")},
    ExitCase{"order_main_before_mode_line_last", {"-v14", "-mx"}, illegal("-mx")},
    // M is handled before V looks for a VESA BIOS (there is none here).
    ExitCase{"order_main_before_vesa", {"-mx", "-v101"}, illegal("-mx")},
    ExitCase{"order_main_before_vesa_line_last", {"-v101", "-mx"}, illegal("-mx")},
    ExitCase{"order_main_before_short", {"-sx", "-mx"}, illegal("-mx")},
    // The first search validates the whole line before any option is handled.
    ExitCase{"bad_word_beats_bad_value", {"-c0", "-x"}, illegal("-x")},
    ExitCase{"first_bad_word", {"-r5", "abc", "-q"}, illegal("abc")},
    ExitCase{"bad_word_before_help", {"-x", "-h"}, illegal("-x")},
    ExitCase{"bad_word_before_vesa", {"-v101", "/"}, illegal("/")},
    ExitCase{"bad_help_after_good_words", {"-r5", "-help", "-x"}, illegal("-help")},
    ExitCase{"per_cent_signs", {"-x%s%d%n%%"}, illegal("-x%s%d%n%%")},
    ExitCase{"per_cent_value", {"-c%s"}, illegal("-c%s")},
    ExitCase{"long_unknown", {"-q" + kLong}, illegal("-q" + kLong)},
    ExitCase{"long_value", {"-r" + kLong}, illegal("-r" + kLong)},
    ExitCase{"long_cpu_word", {"-c" + kLong}, illegal("-c" + kLong)}
), [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The search for H runs first and stops at its match. Words before it must have a known form, but
// their values are not looked at: -c0 and -v14 pass here, and -v101 does not lead to the VESA
// message.
INSTANTIATE_TEST_SUITE_P(Help, EarlyExit, ::testing::Values(
    ExitCase{"dash_lower", {"-h"}, kHelp},
    ExitCase{"dash_upper", {"-H"}, kHelp},
    ExitCase{"slash_lower", {"/h"}, kHelp},
    ExitCase{"slash_upper", {"/H"}, kHelp},
    // Nothing after the first H option word is examined.
    ExitCase{"bad_word_after", {"-h", "-x"}, kHelp},
    ExitCase{"bad_help_after", {"-h", "-help"}, kHelp},
    ExitCase{"empty_after", {"/h", ""}, kHelp},
    // Options before it are validated as words but never handled.
    ExitCase{"bad_values_before", {"-c0", "-r0", "-v14", "-h"}, kHelp},
    ExitCase{"vesa_mode_before", {"-v101", "-h"}, kHelp},
    ExitCase{"bad_main_before", {"-mx", "-h"}, kHelp}
), [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The message stands alone, without banner or usage. -r500 and -w20 are valid and handled earlier,
// so the run gets as far as -v and ends there.
INSTANTIATE_TEST_SUITE_P(NoVesa, EarlyExit, ::testing::Values(
    ExitCase{"mode101", {"-v101"}, kNoVesa},
    ExitCase{"mode101_read", {"-v101", "-r500"}, kNoVesa},
    ExitCase{"mode105_both", {"-r500", "-w20", "/V105"}, kNoVesa},
    ExitCase{"mode107_short", {"-s", "-v107", "-m"}, kNoVesa},
    // Handled before S, so the S word's value is never examined.
    ExitCase{"before_bad_short", {"-v100", "-sx"}, kNoVesa}
), [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The search returns the first argument with the letter, in either case and
// after either prefix, and 0 when there is none.
TEST(FindOption, IndexOfFirstMatch) {
    struct Case {
        char letter;
        std::vector<std::string> args;
        // Counted as in argv, where the first argument has index 1. That leaves 0 free to mean
        // that no word has the letter.
        int index;
    };
    // Only the letter is matched and the value is left alone, so /vx is found for V although it
    // would be refused later as a mode.
    const Case cases[] = {
        {'H', {}, 0},
        {'R', {"-w1", "/r2", "-R3"}, 2},
        {'W', {"-w1", "/r2"}, 1},
        {'S', {"-w1", "/r2"}, 0},
        {'M', {"-c1", "/M"}, 2},
        {'V', {"/vx", "-V13"}, 1},
        // The wanted letter is folded too.
        {'r', {"-w1", "/r2", "-R3"}, 2},
        {'m', {"-c1", "/M"}, 2},
    };
    for (const Case& c : cases) {
        Argv a(c.args);
        sim::reset();
        // The index travels as the return value of the run and is read back from status. The
        // exited check is needed beside it, because an early exit with status 1 would look like a
        // match at index 1.
        sim::RunOutcome out = sim::run([&] { return find_option(c.letter, a.argc(), a.argv()); });
        EXPECT_FALSE(out.exited);
        EXPECT_EQ(out.status, c.index) << c.letter << " in " << testing::PrintToString(c.args);
        EXPECT_EQ(out.output, "");
    }
}

}  // namespace
