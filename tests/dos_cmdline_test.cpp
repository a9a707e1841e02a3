// The DOS command tail as the program's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/cmdline.h"

namespace {

// Runs the splitter on a tail passed with its explicit length, so the text needs no CR or NUL to
// end it, and checks what holds for every tail: the program name first, a null pointer after the
// last argument.
std::vector<std::string> split(const std::string& tail) {
    char text[DOS_TAIL_MAX + DOS_ARGV_MAX];
    // One slot more than DOS_ARGV_MAX, for the closing null.
    char* argv[DOS_ARGV_MAX + 1];
    int argc = dos_split_command_tail(tail.data(), static_cast<int>(tail.size()), "MEMGAUGE",
                                      text, argv);
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_STREQ(argv[0], "MEMGAUGE");
    // Copied into strings because text and argv die on return; argv[0] is left out.
    return std::vector<std::string>(argv + 1, argv + argc);
}

struct Case {
    const char* tail;
    std::vector<std::string> args;
};

// Quotes keep blanks but don't end a word, so -c"66 67"x is one argument; an empty pair still
// counts as one.
TEST(DosCommandTail, SplitsAsDosProgramsExpect) {
    const Case cases[] = {
        {"", {}},
        {"\r", {}},
        {"   \t ", {}},
        {" -r100 -w250\r", {"-r100", "-w250"}},
        {"\t-r100\t\t/S", {"-r100", "/S"}},
        {" \"a b\" c", {"a b", "c"}},
        {" -c\"66 67\"x", {"-c66 67x"}},
        {" \"\" -h", {"", "-h"}},
        {" \"\"", {""}},
        {" \"open quote runs on", {"open quote runs on"}},
        {" -q50%", {"-q50%"}},
        {" a\rb c", {"a"}},  // the tail ends at its CR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(split(c.tail), c.args);
    }
}

TEST(DosCommandTail, AFullTailOfOneLetterArgumentsFitsTheTables) {
    // 127 bytes: 64 one-letter words separated by blanks, the most a tail holds.
    std::string tail;
    // No blank before the first letter: 64 letters + 63 blanks = 127.
    for (int i = 0; i < 64; ++i) tail += (i ? " x" : "x");
    ASSERT_EQ(tail.size(), 127u);
    std::vector<std::string> args = split(tail);
    EXPECT_EQ(args.size(), 64u);
    for (const std::string& a : args) EXPECT_EQ(a, "x");
}

TEST(DosCommandTail, LengthBeyondTheTailIsClamped) {
    std::string tail(200, 'y');
    char text[DOS_TAIL_MAX + DOS_ARGV_MAX];
    char* argv[DOS_ARGV_MAX + 1];
    int argc = dos_split_command_tail(tail.data(), 200, "MEMGAUGE", text, argv);
    // Must stop here on failure: with argc 1, argv[1] would be the closing null.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[1]), std::string(DOS_TAIL_MAX, 'y'));
}

}  // namespace
