// Output that does not get out whole: standard output on a "disk" with room
// for only so many bytes (the host's file size limit, which makes the
// kernel cut the write short as a full DOS disk does), and standard error as
// a pipe. However far the report got, the program must end with status 1
// after its normal clean-up and say so on standard error; with room enough,
// the run is what it always was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/sim/sim.h"
#include "tests/support/program.h"

namespace {

const std::string kLostLine = "MEMGAUGE: the report could not be written in full\n";
constexpr long kNoLimit = -1;

struct Ending {
    sim::RunOutcome run;
    std::string error;  // what reached standard error
};

// A run with standard output limited to `room` bytes (kNoLimit: none) and
// standard error into a pipe, or onto /dev/full with `error_full`.
Ending run_with_room(const std::vector<std::string>& args, long room, bool error_full = false) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) ADD_FAILURE() << "no pipe";
    program::Argv a(args);
    sim::reset(sim::Config());
    Ending e;
    e.run = sim::run([&] {
        if (room != kNoLimit) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            struct rlimit limit = {(rlim_t)room, (rlim_t)room};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        int err = error_full ? open("/dev/full", O_WRONLY) : pipe_fds[1];
        dup2(err, 2);
        return memgauge_main(a.argc(), a.argv());
    });
    close(pipe_fds[1]);
    char chunk[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) e.error.append(chunk, (size_t)n);
    close(pipe_fds[0]);
    return e;
}

// The clean-up every exit makes: the vectors and the timer as found.
void expect_machine_restored(const sim::RunOutcome& out, const std::string& where) {
    EXPECT_TRUE(out.vectors_changed.empty()) << where;
    EXPECT_EQ(out.pit.count, 65536u) << where;
}

// The offsets at which a cut falls: the start and the middle of every line
// of `text`, and its last byte.
std::vector<size_t> cut_points(const std::string& text) {
    std::vector<size_t> cuts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        cuts.push_back(start);
        if (end > start + 1) cuts.push_back(start + (end - start) / 2);
        start = end + 1;
    }
    cuts.push_back(text.size() - 1);
    return cuts;
}

struct LossCase {
    const char* name;
    std::vector<std::string> args;
    int status;  // with room enough
};

class ShortWrite : public ::testing::TestWithParam<LossCase> {};

// A short write at every line of the output: what got out is its beginning,
// the status is 1, the line on standard error says why, and the machine is
// put back as after any run.
TEST_P(ShortWrite, AtEveryLineEndsWithStatusOneAndSaysSo) {
    const LossCase& c = GetParam();
    Ending whole = run_with_room(c.args, kNoLimit);
    ASSERT_EQ(whole.run.status, c.status);
    ASSERT_EQ(whole.error, "") << "nothing on standard error when the output got out whole";
    ASSERT_GT(whole.run.output.size(), 10u);
    const std::string& text = whole.run.output;
    for (size_t cut : cut_points(text)) {
        std::string where = std::string(c.name) + ", room " + std::to_string(cut) + " of " +
                            std::to_string(text.size());
        Ending e = run_with_room(c.args, (long)cut);
        EXPECT_EQ(e.run.status, 1) << where;
        EXPECT_EQ(e.run.output, text.substr(0, cut)) << where;
        EXPECT_EQ(e.error, kLostLine) << where;
        expect_machine_restored(e.run, where);
    }
    // Room for exactly the output: nothing lost, nothing said.
    Ending exact = run_with_room(c.args, (long)text.size());
    EXPECT_EQ(exact.run.status, c.status) << c.name;
    EXPECT_EQ(exact.run.output, text) << c.name;
    EXPECT_EQ(exact.error, "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Outputs, ShortWrite, ::testing::Values(
    LossCase{"report", {"-r100", "-w250"}, 0},
    LossCase{"short_report", {"-s", "-r100", "-w250"}, 0},
    LossCase{"main_memory_report", {"-m", "-r7", "-w9"}, 0},
    LossCase{"measured", {}, 0},
    LossCase{"help", {"-h"}, 1},                  // the error exit's path
    LossCase{"illegal_argument", {"-x"}, 1},
    LossCase{"vesa_report", {"-v101", "-r5", "-w5"}, 0}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// Where standard error cannot take the line either, the status alone tells,
// and the run still ends in order.
TEST(ShortWrite, StandardErrorFullToo) {
    Ending e = run_with_room({"-r100", "-w250"}, 0, true);
    EXPECT_EQ(e.run.status, 1);
    EXPECT_EQ(e.run.output, "");
    EXPECT_TRUE(e.run.completed);
    expect_machine_restored(e.run, "standard error full");
}

#ifdef MEMGAUGE_SIM_BINARY
// The binary itself with standard output on a device that is always full.
TEST(ShortWrite, SimBinaryOnDevFull) {
    std::string command = std::string(MEMGAUGE_SIM_BINARY) + " -r100 -w250 2>&1 >/dev/full";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string error;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) error.append(chunk, n);
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(error, kLostLine);
}
#endif

}  // namespace
