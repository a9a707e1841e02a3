// The two report sections, printed in-process with standard output captured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/report.h"
#include "app/settings.h"

namespace {

// Runs `body` with file descriptor 1 sent to a temporary file; returns what
// was written.
std::string capture_stdout(const std::function<void()>& body) {
    // Text still buffered from before the call has to leave through the real descriptor first;
    // otherwise it would be flushed into the sink and returned as part of what the body printed.
    fflush(stdout);
    FILE* sink = tmpfile();
    // The redirection is done on the descriptor rather than on the stdio stream, so output that
    // bypasses stdio is caught too. The duplicate keeps the real standard output open until it is
    // put back.
    int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    // This flush must come before descriptor 1 is restored, or the body's buffered text would go
    // to the real standard output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Descriptor 1 shared its file offset with the sink, so the position stands after the last
    // byte written and reading has to start again from the front.
    rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
    fclose(sink);
    return text;
}

// A doubleword is 4 bytes, so 1024 x 4096 x 4 = 16777216 bytes, the 16 megabytes in the text; the
// write head has four times that. The %s takes the memory name.
const char kReadHead[] = "1024 x 4096 doublewords = 16 megabytes were read from %s memory\n\n";
const char kWriteHead[] = "1024 x 16384 doublewords = 64 megabytes were written to %s memory\n\n";

std::string head(const char* format, const char* name) {
    char line[128];
    snprintf(line, sizeof line, format, name);
    return line;
}

// Seconds are the frame count divided by 70: 100 / 70 gives 1.43 and 250 / 70 gives 3.57. Both
// arrive as finished text, so the rounding under test is never recomputed here.
std::string timing(const char* frames, const char* seconds) {
    return std::string("Timing results: ") + frames + " frames, " + seconds + " seconds\n\n";
}

// The figures are passed with their padding, so a comparison checks the column width as well as
// the digits.
std::string read_figures(const char* mbps, const char* kbpf, const char* fpb, const char* cpd) {
    return std::string("Megabytes per second    : ") + mbps + "\n" +
           "Kilobytes per frame     : " + kbpf + "\n" +
           "Frames per 16 kilobytes : " + fpb + "\n" +
           "CPU clocks per read     : " + cpd + "\n\n";
}

std::string write_figures(const char* mbps, const char* kbpf, const char* fpb, const char* cpd) {
    return std::string("Megabytes per second    : ") + mbps + "\n" +
           "Kilobytes per frame     : " + kbpf + "\n" +
           "Frames per 64 kilobytes : " + fpb + "\n" +
           "CPU clocks per write    : " + cpd + "\n\n";
}

// The report functions take their input from the globals cpu_mhz and RunResults. The fixture saves
// the fields it touches, gives each test the same start (66.67 MHz, zero counts, full output,
// video memory) and puts the old values back afterwards, so that tests do not depend on their
// order.
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cpu_ = cpu_mhz;
        saved_read_ = RunResults.read_frames;
        saved_write_ = RunResults.write_frames;
        saved_short_ = RunResults.short_output;
        std::memcpy(saved_name_, RunResults.memory_name, sizeof saved_name_);
        cpu_mhz = 66.67;
        RunResults.read_frames = 0.0;
        RunResults.write_frames = 0.0;
        RunResults.short_output = 0;
        std::strcpy(RunResults.memory_name, "video");
    }
    void TearDown() override {
        cpu_mhz = saved_cpu_;
        RunResults.read_frames = saved_read_;
        RunResults.write_frames = saved_write_;
        RunResults.short_output = saved_short_;
        std::memcpy(RunResults.memory_name, saved_name_, sizeof saved_name_);
    }
    // The function's return value goes out through the optional pointer, because the captured text
    // already takes up the helper's own return.
    std::string read_section(int* result = nullptr) {
        return capture_stdout([&] { int r = print_read_report(); if (result) *result = r; });
    }
    std::string write_section(int* result = nullptr) {
        return capture_stdout([&] { int r = print_write_report(); if (result) *result = r; });
    }

private:
    double saved_cpu_, saved_read_, saved_write_;
    uint8_t saved_short_;
    char saved_name_[sizeof RunResults.memory_name];
};

// For 100 frames: 16 x 70 / 100 = 11.20 megabytes per second, 16384 / 100 = 163.84 kilobytes per
// frame, 100 / 1024 = 0.10 frames per block, and 66.67 million x (100 / 70) / 4194304 reads =
// 22.71 clocks.
TEST_F(Report, ReadWorkedExample) {
    RunResults.read_frames = 100.0;
    EXPECT_EQ(read_section(), head(kReadHead, "video") + timing("100", "1.43") +
                              read_figures("   11.20", "  163.84", "    0.10", "   22.71"));
}

// The same sums with 64 megabytes and 16777216 writes: 64 x 70 / 250 = 17.92 and 65536 / 250 =
// 262.14. The block is 64 kilobytes, so there are again 1024 of them and 250 / 1024 = 0.24.
TEST_F(Report, WriteWorkedExample) {
    RunResults.write_frames = 250.0;
    EXPECT_EQ(write_section(), head(kWriteHead, "video") + timing("250", "3.57") +
                               write_figures("   17.92", "  262.14", "    0.24", "   14.19"));
}

// Each section reads only its own frame count.
TEST_F(Report, SectionsAreIndependent) {
    RunResults.read_frames = 100.0;
    EXPECT_EQ(write_section(), "");
    RunResults.read_frames = 0.0;
    RunResults.write_frames = 250.0;
    EXPECT_EQ(read_section(), "");
}

struct ZeroCase {
    const char* name;
    double frames;
};

// Negative zero compares equal to zero but has a different bit pattern, so both must count as no
// result.
TEST_F(Report, ZeroCountPrintsNothingAndReturnsZero) {
    const ZeroCase cases[] = {{"positive zero", 0.0}, {"negative zero", -0.0}};
    for (const ZeroCase& c : cases) {
        RunResults.read_frames = c.frames;
        RunResults.write_frames = c.frames;
        // Starting from -1 shows that the zero really came from the print function.
        int read_result = -1, write_result = -1;
        EXPECT_EQ(read_section(&read_result), "") << c.name;
        EXPECT_EQ(write_section(&write_result), "") << c.name;
        EXPECT_EQ(read_result, 0) << c.name;
        EXPECT_EQ(write_result, 0) << c.name;
    }
}

TEST_F(Report, ShortOutputPrintsTwoLinesPerSection) {
    RunResults.short_output = 1;
    RunResults.read_frames = 100.0;
    RunResults.write_frames = 250.0;
    EXPECT_EQ(read_section(), head(kReadHead, "video") + timing("100", "1.43"));
    EXPECT_EQ(write_section(), head(kWriteHead, "video") + timing("250", "3.57"));
}

TEST_F(Report, MainMemoryNameInBothSections) {
    std::strcpy(RunResults.memory_name, "main");
    RunResults.read_frames = 100.0;
    RunResults.write_frames = 250.0;
    RunResults.short_output = 1;
    EXPECT_EQ(read_section(), head(kReadHead, "main") + timing("100", "1.43"));
    EXPECT_EQ(write_section(), head(kWriteHead, "main") + timing("250", "3.57"));
}

// What tells the two sections apart.
struct Direction {
    const char* name;
    const char* head;                       // format of the head line
    // A pointer to member lets one loop set either count in the global record.
    double RunResultsRecord::*frames;       // the count the section reads
    std::string (*figures)(const char*, const char*, const char*, const char*);
    int (*print)(void);
};

const Direction kRead = {"read", kReadHead, &RunResultsRecord::read_frames, read_figures,
                         print_read_report};
const Direction kWrite = {"write", kWriteHead, &RunResultsRecord::write_frames, write_figures,
                          print_write_report};

struct FigureCase {
    const Direction* direction;
    const char* name;
    double cpu;
    double frames;
    const char* frames_text;
    const char* seconds;
    const char* mbps;
    const char* kbpf;
    const char* fpb;
    const char* cpd;
};

// Figures that fill or overflow the eight columns, negative counts and
// clocks, and the order of operations that decides the last digit.
TEST_F(Report, SectionFigures) {
    // Eight columns are a minimum width: -16384.00 and 340597.97 take nine characters and must
    // appear whole. A small negative value keeps its sign after rounding, as -5 / 1024 prints as
    // -0.00.
    const FigureCase cases[] = {
        {&kRead, "one frame", 66.67, 1, "1", "0.01", " 1120.00", "16384.00", "    0.00", "    0.23"},
        {&kRead, "minus five frames", 66.67, -5, "-5", "-0.07", " -224.00", "-3276.80", "   -0.00", "   -1.14"},
        {&kRead, "minus one frame", 66.67, -1, "-1", "-0.01", "-1120.00", "-16384.00", "   -0.00", "   -0.23"},
        {&kRead, "negative clock", -5, 100, "100", "1.43", "   11.20", "  163.84", "    0.10", "   -1.70"},
        {&kRead, "fast clock", 1e6, 100, "100", "1.43", "   11.20", "  163.84", "    0.10", "340597.97"},
        {&kRead, "most frames", 66.67, 9999, "9999", "142.84", "    0.11", "    1.64", "    9.76", " 2270.54"},
        {&kWrite, "one frame", 66.67, 1, "1", "0.01", " 4480.00", "65536.00", "    0.00", "    0.06"},
        {&kWrite, "minus five frames", 66.67, -5, "-5", "-0.07", " -896.00", "-13107.20", "   -0.00", "   -0.28"},
        {&kWrite, "most frames", 66.67, 9999, "9999", "142.84", "    0.45", "    6.55", "    9.76", "  567.63"},
    };
    for (const FigureCase& c : cases) {
        const Direction& direction = *c.direction;
        cpu_mhz = c.cpu;
        // Both counts are cleared so that nothing carries over from the previous case, which may
        // have used the other direction.
        RunResults.read_frames = 0.0;
        RunResults.write_frames = 0.0;
        // Member access binds tighter than .*, so this reads as RunResults.*(direction.frames).
        RunResults.*direction.frames = c.frames;
        EXPECT_EQ(capture_stdout([&] { direction.print(); }),
                  head(direction.head, "video") + timing(c.frames_text, c.seconds) +
                      direction.figures(c.mbps, c.kbpf, c.fpb, c.cpd))
            << direction.name << ": " << c.name;
    }
}

// The entry passes on what the last output call returned.
TEST_F(Report, ResultIsTheLastLinesLength) {
    RunResults.read_frames = 100.0;
    int result = 0;
    read_section(&result);
    // The length covers both closing newlines, 36 characters here; with short output the timing
    // line comes last and gives 42.
    EXPECT_EQ(result, (int)std::strlen("CPU clocks per read     :    22.71\n\n"));
    RunResults.short_output = 1;
    read_section(&result);
    EXPECT_EQ(result, (int)std::strlen("Timing results: 100 frames, 1.43 seconds\n\n"));
}

}  // namespace
