// Running the program on the simulated PC: sim::run, the trace file,
// the environment configuration and the memgauge-sim binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a trace that was
// never written shows up as a failed comparison in the test that reads it.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test processes running at the same time apart. Within one process only the
// name does, so each caller passes a name of its own and unlinks the file afterwards.
std::string temp_path(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

int child_counter = 0;  // changed only in the children

TEST(SimRun, ProcessExitGivesStatusOutputAndTrace) {
    sim::reset();
    outb(0x80, 0x00);  // the caller's own trace stays out of the run's
    sim::RunOutcome r = sim::run([] {
        ++child_counter;
        printf("hello\n");
        outb(0x43, 0x34);
        // The status must come from here: had process_exit returned, the lambda's 0 would be
        // reported instead of 3. The return after it only gives the lambda its int result.
        process_exit(3);
        return 0;
    });
    EXPECT_TRUE(r.completed);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.output, "hello\n");
    EXPECT_EQ(r.trace, (std::vector<std::string>{"out 0x43 0x34", "exit 3"}));
    EXPECT_EQ(child_counter, 0) << "the caller's globals are untouched";
    EXPECT_EQ(sim::trace(), std::vector<std::string>{"out 0x80 0x00"});
}

TEST(SimRun, PlainReturnEndsWithoutExitLine) {
    sim::reset();
    sim::RunOutcome r = sim::run([] {
        printf("partial");  // no newline: still flushed
        return 7;
    });
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.output, "partial");
    EXPECT_TRUE(r.trace.empty());
}

TEST(SimRun, FinalDeviceStateComesBack) {
    sim::reset();
    sim::RunOutcome r = sim::run([] {
        dpmi_set_vector(9, 0x0010, 0x1234);
        dpmi_set_vector(0x31, code_selector(), 0x42);
        outb(0x43, 0x34);
        // Low byte first, then high byte: 0x95 and 0x42 make 0x4295, the 17045 expected in
        // r.pit.count.
        outb(0x40, 0x95);
        outb(0x40, 0x42);
        BiosRegs regs{0x13, 0, 0, 0};
        bios_int10(&regs);
        process_exit(0);
        return 0;
    });
    EXPECT_EQ(r.vectors_changed, (std::vector<uint8_t>{9, 0x31}));
    EXPECT_EQ(r.pit.count, 17045u);
    EXPECT_EQ(r.pit.mode, 2);
    EXPECT_EQ(r.vga.bios_mode, 0x13);
    // The caller's simulated PC is as it was.
    EXPECT_EQ(sim::pit().count, 65536u);
    EXPECT_EQ(sim::vga().bios_mode, 0x03);
}

TEST(SimRun, CrashKeepsTheTraceAndOutputSoFar) {
    sim::reset();
    sim::RunOutcome r = sim::run([] {
        printf("before\n");
        // Death by a signal flushes no stdio buffers, so without this the line could be lost and
        // r.output would be empty.
        fflush(stdout);
        outb(0x3C8, 0);
        // Volatile keeps the compiler from dropping a store whose value is never read. The window
        // is 64 KB, so index 0x10000 is the first byte past it.
        volatile uint8_t* w = (volatile uint8_t*)linear_address(0xA0000);
        w[0x10000] = 1;  // the guard page
        process_exit(0);
        return 0;
    });
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.output, "before\n");
    // No exit line follows, which shows that the run ended at the store and never reached
    // process_exit.
    EXPECT_EQ(r.trace, std::vector<std::string>{"out 0x3c8 0x00"});
}

TEST(SimRun, TraceFileFoldsRunsOfIdenticalLines) {
    std::string path = temp_path("sim_trace");
    sim::Config config;
    config.trace_file = path;
    sim::reset(config);
    sim::RunOutcome r = sim::run([] {
        for (int i = 0; i < 3; ++i) outb(0x40, 0x00);
        outb(0x40, 0x01);
        outb(0x40, 0x00);
        process_exit(1);
        return 0;
    });
    EXPECT_EQ(r.trace.size(), 6u) << "kept whole in memory";
    // Only neighbouring lines fold: the write of 0x01 separates the last 0x00 from the first
    // three, so it gets a line of its own without a count.
    EXPECT_EQ(read_file(path), "out 0x40 0x00 x3\nout 0x40 0x01\nout 0x40 0x00\nexit 1\n");
    unlink(path.c_str());
}

TEST(SimRun, TraceFileOutsideRun) {
    std::string path = temp_path("sim_trace_direct");
    sim::Config config;
    config.trace_file = path;
    sim::reset(config);
    inb(0x61);
    inb(0x61);
    // The file has to be finished before it is read: the count of a repeated line is settled only
    // once no further equal line can follow.
    sim::trace_file_finish();
    EXPECT_EQ(read_file(path), "in 0x61 0x30 x2\n");
    unlink(path.c_str());
    // Drops the configuration that names the file just removed, so later tests do not trace into
    // it.
    sim::reset();
}

struct EnvCase {
    const char* name;
    const char* value;
    bool ok;
};

class SimEnv : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable left set would reach later tests
    // and the binaries they start. A variable newly set by a test of this fixture must be added to
    // the list.
    void TearDown() override {
        for (const char* v : {"MEMGAUGE_SIM_VBE", "MEMGAUGE_SIM_VBE_MODES", "MEMGAUGE_SIM_VBE_INFO_FAIL",
                              "MEMGAUGE_SIM_VBE_GRANULARITY", "MEMGAUGE_SIM_VBE_WINDOWS", "MEMGAUGE_SIM_TRACE",
                              "MEMGAUGE_SIM_KEYS", "MEMGAUGE_SIM_VBE_MEMORY"})
            unsetenv(v);
    }
};

TEST_F(SimEnv, ValuesAreParsed) {
    setenv("MEMGAUGE_SIM_VBE", "1.2", 1);
    // Mode numbers are read as hexadecimal without a prefix, as are the key bytes below: "100"
    // becomes 0x100.
    setenv("MEMGAUGE_SIM_VBE_MODES", "100,101", 1);
    setenv("MEMGAUGE_SIM_VBE_INFO_FAIL", "101", 1);
    setenv("MEMGAUGE_SIM_VBE_GRANULARITY", "4", 1);
    setenv("MEMGAUGE_SIM_VBE_WINDOWS", "3,7", 1);
    setenv("MEMGAUGE_SIM_TRACE", "/tmp/x", 1);
    setenv("MEMGAUGE_SIM_KEYS", "1e 9e e0", 1);
    sim::Config c;
    std::string error;
    ASSERT_TRUE(sim::config_from_env(&c, &error)) << error;
    EXPECT_EQ(c.vbe, sim::Vbe::v12);
    EXPECT_EQ(c.vbe_modes, (std::vector<uint16_t>{0x100, 0x101}));
    EXPECT_EQ(c.vbe_info_fail, std::vector<uint16_t>{0x101});
    EXPECT_EQ(c.granularity_kb, 4);
    EXPECT_EQ(c.window_a_attributes, 3);
    EXPECT_EQ(c.window_b_attributes, 7);
    EXPECT_EQ(c.trace_file, "/tmp/x");
    EXPECT_EQ(c.keys, (std::vector<uint8_t>{0x1E, 0x9E, 0xE0}));
}

TEST_F(SimEnv, DefaultsWhenUnset) {
    sim::Config c;
    std::string error;
    ASSERT_TRUE(sim::config_from_env(&c, &error));
    EXPECT_EQ(c.vbe, sim::Vbe::v20);
    EXPECT_EQ(c.vbe_modes, (std::vector<uint16_t>{0x100, 0x101, 0x103, 0x105, 0x107}));
    EXPECT_EQ(c.granularity_kb, 64);
    EXPECT_TRUE(c.keys.empty());
}

TEST_F(SimEnv, MalformedValuesNameTheVariable) {
    // Besides stray characters, the cases cover range and count: mode "10000" is 0x10000, one past
    // 16 bits, key "100" is 0x100, one past a byte, and "7" gives only one of the two window
    // attributes.
    const EnvCase cases[] = {
        {"MEMGAUGE_SIM_VBE", "3.0", false},         {"MEMGAUGE_SIM_VBE", "none", true},
        {"MEMGAUGE_SIM_VBE_MODES", "100,xyz", false}, {"MEMGAUGE_SIM_VBE_MODES", "10000", false},
        {"MEMGAUGE_SIM_VBE_GRANULARITY", "4k", false}, {"MEMGAUGE_SIM_VBE_GRANULARITY", "-1", false},
        {"MEMGAUGE_SIM_VBE_WINDOWS", "7", false},   {"MEMGAUGE_SIM_VBE_WINDOWS", "7,0", true},
        {"MEMGAUGE_SIM_KEYS", "1e 9g", false},      {"MEMGAUGE_SIM_KEYS", "100", false},
    };
    for (const EnvCase& c : cases) {
        // Each case must start clean: the "10000" left in the modes variable would make the valid
        // windows value "7,0" fail as well.
        TearDown();
        setenv(c.name, c.value, 1);
        sim::Config config;
        std::string error;
        EXPECT_EQ(sim::config_from_env(&config, &error), c.ok) << c.name << "=" << c.value;
        if (!c.ok) { EXPECT_NE(error.find(c.name), std::string::npos) << error; }
    }
}

#ifdef MEMGAUGE_SIM_BINARY
// Runs memgauge-sim with `env` prepended; returns the exit status.
int run_binary(const std::string& env, const std::string& args, std::string* output) {
    std::string out = temp_path("sim_out");
    // The assignments in env apply to this one command and leave the test's own environment alone.
    // The shell splits the text at spaces, so a value containing one needs quotes. Both output
    // streams go to the file, so error messages can be checked too.
    std::string command = env + " " MEMGAUGE_SIM_BINARY " " + args + " >" + out + " 2>&1";
    int status = system(command.c_str());
    *output = read_file(out);
    unlink(out.c_str());
    // An exit status is never negative, so -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimBinary, MalformedEnvironmentEndsWithStatus2) {
    std::string output;
    EXPECT_EQ(run_binary("MEMGAUGE_SIM_VBE=2.1", "", &output), 2);
    // The variable's name in the output ties status 2 to the rejected setting rather than to some
    // other failure.
    EXPECT_NE(output.find("MEMGAUGE_SIM_VBE"), std::string::npos) << output;
}

TEST(SimBinary, TraceFileEndsWithTheExit) {
    std::string path = temp_path("sim_bin_trace");
    std::string output;
    int status = run_binary("MEMGAUGE_SIM_TRACE=" + path, "-h", &output);
    std::string trace = read_file(path);
    ASSERT_FALSE(trace.empty());
    char last[32];
    // The expected line is built from the status the shell reported, so the test holds the trace
    // to the real exit status without fixing what -h returns.
    snprintf(last, sizeof last, "exit %d\n", status);
    EXPECT_EQ(trace.substr(trace.size() - strlen(last)), last) << trace;
    unlink(path.c_str());
}
#endif

}  // namespace
