// VESA detection, mode set, window and bank shift, bank switching, and the
// failures: refused modes, failing mode information, exhausted memory.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/display/screen.h"
#include "vorn/display/vesa.h"
#include "vorn/pc/pc.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::count_prefixed;
using trace_tools::starts_with;


// The real-mode segment that a "dpmi 0x0100 ... -> ax=0x9000 dx=..." line gave.
std::string segment_of(const std::string& alloc_line) {
    size_t at = alloc_line.find("-> ax=0x");
    return at == std::string::npos ? "?" : alloc_line.substr(at + 8, 4);
}

// The line of giving back the block that a "dpmi 0x0100 ... dx=0x0040" line gave.
std::string free_line(const std::string& alloc_line) {
    size_t at = alloc_line.find(" dx=0x");
    return "dpmi 0x0101" + (at == std::string::npos ? std::string(" ?") : alloc_line.substr(at, 10));
}

// The registers the 0x0300 call passed, as the trace shows them.
std::string real_mode_call(uint32_t eax, uint32_t ecx, const std::string& segment) {
    char b[128];
    snprintf(b, sizeof b, "dpmi 0x0300 bl=0x10 eax=0x%08x ecx=0x%08x es=0x%s edi=0x00000000 ->", eax, ecx,
             segment.c_str());
    return b;
}

std::vector<std::string> lines_with(const std::vector<std::string>& trace, const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        if (starts_with(line, prefix)) out.push_back(line);
    return out;
}

// The library state that vesa_set_mode changes, with text_mode_active.
struct VesaState {
    uint32_t window;
    uint8_t shift;
    uint32_t bank;
    uint8_t text;
    bool operator==(const VesaState& o) const {
        return window == o.window && shift == o.shift && bank == o.bank && text == o.text;
    }
};

std::ostream& operator<<(std::ostream& os, const VesaState& s) {
    return os << "{window " << s.window << ", shift " << int(s.shift) << ", bank " << s.bank
              << ", text " << int(s.text) << "}";
}

VesaState state_now() { return {window_number, bank_shift, current_bank, text_mode_active}; }

void state_set(const VesaState& s) {
    window_number = s.window;
    bank_shift = s.shift;
    current_bank = s.bank;
    text_mode_active = s.text;
}

class Vesa : public ::testing::Test {
protected:
    void SetUp() override { start(sim::Config()); }
    void start(const sim::Config& config) {
        sim::reset(config);
        vesa_init();
        screen_init();
        sim::trace_clear();
    }
};

// ---- detection ---------------------------------------------------------

struct DetectCase {
    sim::Vbe vbe;
    uint16_t units;
    uint16_t version;
    uint16_t memory_kb;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << "units " << c.units << " version " << std::hex << c.version; }

class VesaDetect : public Vesa, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(VesaDetect, ReportsVersionAndMemoryAndGivesTheBlockBack) {
    sim::Config config;
    config.vbe = GetParam().vbe;
    config.vbe_memory_units = GetParam().units;
    start(config);
    uint32_t blocks = sim::dos_blocks_allocated();
    uint32_t heap = sim::heap_blocks_live();

    uint16_t version = 0xDEAD, memory_kb = 0xBEEF;
    EXPECT_EQ(vesa_detect(&version, &memory_kb), 1);
    EXPECT_EQ(version, GetParam().version);
    EXPECT_EQ(memory_kb, GetParam().memory_kb);
    EXPECT_EQ(sim::dos_blocks_allocated(), blocks + 1);
    EXPECT_EQ(sim::dos_blocks_live(), 0u) << "the block outlives the call";
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    // Allocation first, then the real-mode call through it, then the block
    // goes back to DOS once the answer has been read.
    std::vector<std::string> dpmi = lines_with(sim::trace(), "dpmi 0x0");
    ASSERT_EQ(dpmi.size(), 3u);
    EXPECT_TRUE(starts_with(dpmi[0], "dpmi 0x0100 bx=0x0010")) << dpmi[0];
    EXPECT_TRUE(starts_with(dpmi[1], real_mode_call(0x4F00, 0, segment_of(dpmi[0])).c_str())) << dpmi[1];
    EXPECT_EQ(dpmi[2], free_line(dpmi[0]));
    // The next call takes the same memory again.
    sim::trace_clear();
    EXPECT_EQ(vesa_detect(&version, &memory_kb), 1);
    EXPECT_EQ(sim::dos_blocks_allocated(), blocks + 2);
    EXPECT_EQ(sim::dos_blocks_live(), 0u);
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    std::vector<std::string> again = lines_with(sim::trace(), "dpmi 0x0100");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(segment_of(again[0]), segment_of(dpmi[0]));
}

INSTANTIATE_TEST_SUITE_P(Cards, VesaDetect,
                         ::testing::Values(DetectCase{sim::Vbe::v20, 16, 0x0200, 1024},
                                           DetectCase{sim::Vbe::v20, 32, 0x0200, 2048},
                                           DetectCase{sim::Vbe::v12, 1023, 0x0102, 65472},
                                           DetectCase{sim::Vbe::v12, 1024, 0x0102, 0},
                                           DetectCase{sim::Vbe::v20, 1024, 0x0200, 0}));

TEST_F(Vesa, DetectWithoutVbeReturnsZero) {
    sim::Config config;
    config.vbe = sim::Vbe::none;
    start(config);
    uint32_t heap = sim::heap_blocks_live();
    uint16_t version = 0xDEAD, memory_kb = 0xBEEF;
    EXPECT_EQ(vesa_detect(&version, &memory_kb), 0);
    // Both are read from the block all the same: here still zero.
    EXPECT_EQ(version, 0);
    EXPECT_EQ(memory_kb, 0);
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    EXPECT_EQ(sim::dos_blocks_allocated(), 1u);
}

TEST_F(Vesa, DetectWithoutVbeIsNotFooledByAnOldSignatureInTheBlock) {
    sim::Config config;
    config.vbe = sim::Vbe::none;
    start(config);
    // What an earlier VBE query left in the memory that DOS hands out next.
    volatile uint8_t* stale = static_cast<volatile uint8_t*>(linear_address(0x90000));
    const char signature[4] = {'V', 'E', 'S', 'A'};
    for (int i = 0; i < 4; ++i) stale[i] = static_cast<uint8_t>(signature[i]);
    uint16_t version = 0, memory_kb = 0;
    EXPECT_EQ(vesa_detect(&version, &memory_kb), 0);
    ASSERT_EQ(count_prefixed(sim::trace(), "dpmi 0x0100 bx=0x0010 -> ax=0x9000"), 1u)
        << "the block is expected where the old signature lies";
}

// ---- mode set: bank shift ----------------------------------------------

struct ShiftCase {
    uint16_t granularity_kb;
    uint8_t shift;
    uint16_t bank3_position;  // window position of bank 3, in granularity units
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << "granularity " << c.granularity_kb; }

class VesaBankShift : public Vesa, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(VesaBankShift, ComesFromTheGranularity) {
    sim::Config config;
    config.granularity_kb = GetParam().granularity_kb;
    start(config);
    state_set({0, 7, 9, 1});
    uint32_t heap = sim::heap_blocks_live();

    ASSERT_EQ(vesa_set_mode(0x101), 1);
    EXPECT_EQ(state_now(), (VesaState{0, GetParam().shift, 0, 0}));
    EXPECT_EQ(sim::vga().vbe_mode, 0x101);
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    EXPECT_EQ(sim::dos_blocks_allocated(), 1u);

    current_bank = 3;
    vesa_set_bank();
    EXPECT_EQ(sim::vga().window_position[0], GetParam().bank3_position);
}

INSTANTIATE_TEST_SUITE_P(Granularities, VesaBankShift,
                         ::testing::Values(ShiftCase{64, 0, 3}, ShiftCase{32, 1, 6}, ShiftCase{24, 1, 6},
                                           ShiftCase{16, 2, 12}, ShiftCase{8, 3, 24}, ShiftCase{4, 4, 48},
                                           ShiftCase{2, 5, 96}, ShiftCase{1, 6, 192}, ShiftCase{65, 0, 3},
                                           ShiftCase{128, 0, 3}));

TEST_F(Vesa, ModeSetIssuesTheVbeCallsInOrder) {
    ASSERT_EQ(vesa_set_mode(0x105), 1);
    std::vector<std::string> calls;
    for (const std::string& line : sim::trace())
        if (starts_with(line, "int10") || starts_with(line, "dpmi 0x0")) calls.push_back(line);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(starts_with(calls[0], "int10 ax=0x4f02 bx=0x0105")) << calls[0];
    EXPECT_TRUE(starts_with(calls[1], "dpmi 0x0100 bx=0x0010")) << calls[1];
    EXPECT_TRUE(starts_with(calls[2], real_mode_call(0x4F01, 0x105, segment_of(calls[1])).c_str())) << calls[2];
    EXPECT_EQ(calls[3], free_line(calls[1]));
    EXPECT_EQ(sim::dos_blocks_live(), 0u);
}

// ---- mode set: window choice -------------------------------------------

struct WindowCase {
    uint8_t a, b;
    uint32_t previous;
    uint32_t expected;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << "a " << int(c.a) << " b " << int(c.b) << " previous " << c.previous;
}

class VesaWindow : public Vesa, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VesaWindow, ChoiceFollowsTheAttributes) {
    const WindowCase& c = GetParam();
    sim::Config config;
    config.window_a_attributes = c.a;
    config.window_b_attributes = c.b;
    start(config);
    window_number = c.previous;
    ASSERT_EQ(vesa_set_mode(0x101), 1);
    EXPECT_EQ(window_number, c.expected);

    // The bank call moves that window: BH = 0, BL = the window.
    sim::trace_clear();
    current_bank = 2;
    vesa_set_bank();
    std::vector<std::string> calls = lines_with(sim::trace(), "int10");
    ASSERT_EQ(calls.size(), 1u);
    std::string expected = c.expected ? "int10 ax=0x4f05 bx=0x0001" : "int10 ax=0x4f05 bx=0x0000";
    EXPECT_TRUE(starts_with(calls[0], expected.c_str())) << calls[0];
}

INSTANTIATE_TEST_SUITE_P(Attributes, VesaWindow,
                         ::testing::Values(WindowCase{0, 0, 0, 0}, WindowCase{0, 0, 1, 1},
                                           WindowCase{7, 7, 1, 0}, WindowCase{7, 0, 1, 0},
                                           WindowCase{0, 7, 0, 1}, WindowCase{0, 3, 1, 1}));

// ---- bank switching ----------------------------------------------------

struct BankCase {
    const char* name;
    uint16_t granularity_kb;
    uint16_t mode;
    uint32_t bank;
    uint16_t position;  // window position, in granularity units
};

void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class VesaBank : public Vesa, public ::testing::WithParamInterface<BankCase> {};

// The bank shifted into granularity units is the window position, its low
// 16 bits only; and a fresh mode set puts the bank back to 0.
TEST_P(VesaBank, PositionIsTheBankShiftedIntoGranularityUnits) {
    const BankCase& c = GetParam();
    sim::Config config;
    config.granularity_kb = c.granularity_kb;
    start(config);
    ASSERT_EQ(vesa_set_mode(c.mode), 1);
    current_bank = c.bank;
    sim::trace_clear();
    vesa_set_bank();
    EXPECT_EQ(sim::vga().window_position[0], c.position);
    EXPECT_EQ(lines_with(sim::trace(), "int10"),
              std::vector<std::string>{"int10 ax=0x4f05 bx=0x0000 dx=" + trace_tools::hex4(c.position) +
                                       " -> ax=0x004f"});

    ASSERT_EQ(vesa_set_mode(c.mode), 1);
    sim::trace_clear();
    vesa_set_bank();
    EXPECT_EQ(sim::vga().window_position[0], 0);
    EXPECT_EQ(lines_with(sim::trace(), "int10"),
              std::vector<std::string>{"int10 ax=0x4f05 bx=0x0000 dx=0x0000 -> ax=0x004f"});
}

INSTANTIATE_TEST_SUITE_P(Banks, VesaBank,
                         ::testing::Values(BankCase{"FourKb", 4, 0x103, 3, 48},
                                           // 0x4001 << 6 = 0x100040
                                           BankCase{"OneKbKeepsTheLow16Bits", 1, 0x101, 0x4001, 0x0040}),
                         [](const ::testing::TestParamInfo<BankCase>& i) { return i.param.name; });

// ---- failures ----------------------------------------------------------

TEST_F(Vesa, RefusedModeLeavesEverythingAsItWas) {
    sim::Config config;
    config.vbe_modes = {0x100, 0x101};
    start(config);
    const VesaState before = {1, 3, 2, 1};
    state_set(before);
    uint32_t heap = sim::heap_blocks_live();

    EXPECT_EQ(vesa_set_mode(0x105), 0);
    EXPECT_EQ(state_now(), before);
    EXPECT_EQ(sim::dos_blocks_allocated(), 0u);
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    EXPECT_EQ(count_prefixed(sim::trace(), "dpmi 0x0"), 0u);
    EXPECT_EQ(sim::vga().bios_mode, 0x03);
}

TEST_F(Vesa, NoVbeRefusesEveryMode) {
    sim::Config config;
    config.vbe = sim::Vbe::none;
    start(config);
    EXPECT_EQ(vesa_set_mode(0x101), 0);
    EXPECT_EQ(text_mode_active, 1);
    EXPECT_EQ(sim::dos_blocks_allocated(), 0u);
}

struct InfoFailCase {
    const char* name;
    std::function<void(sim::Config*)> configure;
};

void PrintTo(const InfoFailCase& c, std::ostream* os) { *os << c.name; }

class VesaInfoFail : public Vesa, public ::testing::WithParamInterface<InfoFailCase> {};

// The mode is on the screen, but the window cannot be worked out: failure,
// text mode flagged as gone, window state kept, structure and block given back.
TEST_P(VesaInfoFail, LeavesWindowStateAndGivesTheStructureBack) {
    sim::Config config;
    GetParam().configure(&config);
    start(config);
    state_set({1, 3, 2, 1});
    uint32_t heap = sim::heap_blocks_live();

    EXPECT_EQ(vesa_set_mode(0x103), 0);
    EXPECT_EQ(state_now(), (VesaState{1, 3, 2, 0}));
    EXPECT_EQ(sim::vga().vbe_mode, 0x103);
    EXPECT_EQ(sim::heap_blocks_live(), heap);
    EXPECT_EQ(sim::dos_blocks_allocated(), 1u);
    EXPECT_EQ(sim::dos_blocks_live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, VesaInfoFail,
    ::testing::Values(InfoFailCase{"InformationCallFails", [](sim::Config* c) { c->vbe_info_fail = {0x103}; }},
                      InfoFailCase{"GranularityZero", [](sim::Config* c) { c->granularity_kb = 0; }}),
    [](const ::testing::TestParamInfo<InfoFailCase>& i) { return i.param.name; });

// ---- exhausted memory: the program ends with a message -------------------

struct ExitCase {
    const char* name;
    bool heap_fails;  // else the DOS block allocation fails
    bool set_mode;    // else detection
    const char* message;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class VesaOutOfMemory : public Vesa, public ::testing::WithParamInterface<ExitCase> {
protected:
    // A fresh PC on which the case's allocation fails from the first call on.
    void start_exhausted() {
        sim::Config config;
        if (GetParam().heap_fails)
            config.heap_fail_after = 0;
        else
            config.dos_alloc_fail_after = 0;
        start(config);
    }
};

// The case's call: a mode set, or detection.
void vesa_call(bool set_mode) {
    uint16_t version = 0, memory_kb = 0;
    if (set_mode) vesa_set_mode(0x101);
    else vesa_detect(&version, &memory_kb);
}

TEST_P(VesaOutOfMemory, EndsThroughTheErrorExit) {
    const ExitCase& c = GetParam();
    start_exhausted();

    bool set_mode = c.set_mode;
    sim::RunOutcome out = sim::run([set_mode]() -> int {
        vesa_call(set_mode);
        return 0;  // not reached: the failure ends the program
    });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, c.message);
    // No real-mode call is made without a structure and a block.
    EXPECT_EQ(count_prefixed(out.trace, "dpmi 0x0300"), 0u);
    if (c.heap_fails) { EXPECT_EQ(count_prefixed(out.trace, "dpmi 0x0100"), 0u); }
    // A VESA mode already on the screen is taken back to text mode.
    EXPECT_EQ(out.vga.bios_mode, 0x03);
    EXPECT_EQ(out.vga.vbe_mode, 0);
}

// The exit itself, in a child of the test: the structure has gone back to
// the heap by the time the process ends (exit status 3 if not).
void vesa_call_until_exit(bool set_mode) {
    atexit([] {
        if (sim::heap_blocks_live() != 0) _exit(3);
    });
    vesa_call(set_mode);
    _exit(4);  // not reached
}

TEST_P(VesaOutOfMemory, GivesTheStructureBackBeforeTheExit) {
    start_exhausted();
    EXPECT_EXIT(vesa_call_until_exit(GetParam().set_mode), ::testing::ExitedWithCode(1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, VesaOutOfMemory,
    ::testing::Values(
        ExitCase{"DetectHeap", true, false, "\nNot enough memory for the VESA BIOS call\n"},
        ExitCase{"DetectDos", false, false, "\nNo DOS memory for the VESA BIOS call\n"},
        ExitCase{"SetModeHeap", true, true, "\nNot enough memory for the VESA BIOS call\n"},
        ExitCase{"SetModeDos", false, true, "\nNo DOS memory for the VESA BIOS call\n"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return i.param.name; });

}  // namespace
