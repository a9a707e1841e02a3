// Text mode, mode 13h, the palette operations, ScreenInfo and clear_screen.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/display/vesa.h"
#include "vorn/pc/pc.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::starts_with;

// The port and BIOS lines of the trace since the last clear.
std::vector<std::string> io_lines() {
    std::vector<std::string> out;
    // The space ending "out " keeps it from matching "outw ", so both prefixes are listed. Other
    // events, such as interrupts, are dropped, so tests can count the lines that are left exactly.
    for (const std::string& line : sim::trace())
        if (starts_with(line, "out ") || starts_with(line, "outw ") || starts_with(line, "in ") ||
            starts_with(line, "int10"))
            out.push_back(line);
    return out;
}

// Reads twelve 32-bit values in a row starting at max_x, so it relies on the descriptor's field
// order and on there being no gaps. Moving or inserting a field there shifts each later value in
// the expected lists below.
std::vector<uint32_t> info_fields() {
    const uint32_t* p = &ScreenInfo.max_x;
    return std::vector<uint32_t>(p, p + 12);
}

const std::vector<uint32_t> kZeroInfo(12, 0);
const std::vector<uint32_t> kMode13hInfo = {319, 199, 320, 200, 320, 0xA0000,
                                            0,   0x104, 0x1102, 0xA0000, 0xB0000, 0x10000};
// A line takes 80 bytes here, not 320, because one address covers four pixels in unchained mode:
// 320 / 4 = 80. The last three values belong together: 0xA0000 + 0xE000 = 0xAE000.
const std::vector<uint32_t> kUnchained240Info = {319, 239, 320, 240, 80, 0xA0000,
                                                 0,   0x104, 0x1102, 0xA0000, 0xAE000, 0xE000};

class Screen : public ::testing::Test {
protected:
    // The tests share one process and its globals, so the state has to be put back before each
    // one; some of them expect a zero descriptor at the start. The trace is cleared last, so that
    // nothing logged by the set-up is counted.
    void SetUp() override {
        sim::reset();
        screen_init();
        vesa_init();
        sim::trace_clear();
    }
};

TEST_F(Screen, Mode13hSetsTheModeThenBlanksThePaletteWithOneIndexWrite) {
    // The counter keeps running, so the test compares the difference across the call, not the
    // total.
    uint32_t writes_before = sim::vga().dac_data_writes;
    set_mode_13h();

    std::vector<std::string> io = io_lines();
    // One BIOS call, one index write and 256 entries x 3 components = 768 data writes. A single
    // index is enough because the DAC moves on to the next entry after each third data byte.
    ASSERT_EQ(io.size(), 1u + 1u + 768u);
    EXPECT_TRUE(starts_with(io[0], "int10 ax=0x0013")) << io[0];
    EXPECT_EQ(io[1], "out 0x3c8 0x00");
    for (size_t i = 2; i < io.size(); i++) ASSERT_EQ(io[i], "out 0x3c9 0x00") << "line " << i;

    const sim::Vga& vga = sim::vga();
    EXPECT_EQ(vga.bios_mode, 0x13);
    EXPECT_EQ(vga.dac_data_writes - writes_before, 768u);
    for (int e = 0; e < 256; e++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(vga.dac[e][c], 0) << "entry " << e;
    EXPECT_EQ(info_fields(), kMode13hInfo);
    EXPECT_EQ(text_mode_active, 0);
}

TEST_F(Screen, ModeSetsRepeatedLeaveFlagAndDescriptorAsAfterOne) {
    set_mode_13h();
    set_mode_13h();
    EXPECT_EQ(text_mode_active, 0);
    EXPECT_EQ(info_fields(), kMode13hInfo);

    sim::trace_clear();
    set_text_mode();
    set_text_mode();
    EXPECT_EQ(text_mode_active, 1);
    EXPECT_EQ(sim::vga().bios_mode, 0x03);
    std::vector<std::string> io = io_lines();
    // The second call must issue its own BIOS call although the flag is already 1, and neither
    // call may touch the palette ports.
    ASSERT_EQ(io.size(), 2u);
    EXPECT_TRUE(starts_with(io[0], "int10 ax=0x0003")) << io[0];
    EXPECT_TRUE(starts_with(io[1], "int10 ax=0x0003")) << io[1];
    // Text mode keeps the last graphics mode's descriptor.
    EXPECT_EQ(info_fields(), kMode13hInfo);
}

TEST_F(Screen, OnlyVgaModeSetsChangeTheDescriptor) {
    uint16_t version = 0, memory_kb = 0;
    // A VESA mode set from the start leaves it zero.
    ASSERT_EQ(vesa_set_mode(0x101), 1);
    EXPECT_EQ(info_fields(), kZeroInfo);
    set_text_mode();
    EXPECT_EQ(info_fields(), kZeroInfo);

    set_unchained_320x240();
    EXPECT_EQ(info_fields(), kUnchained240Info);
    ASSERT_EQ(vesa_detect(&version, &memory_kb), 1);
    ASSERT_EQ(vesa_set_mode(0x103), 1);
    vesa_set_bank();
    set_text_mode();
    EXPECT_EQ(info_fields(), kUnchained240Info);

    set_mode_13h();
    EXPECT_EQ(info_fields(), kMode13hInfo);
}

TEST_F(Screen, Colour0IsBlackOrWhiteByTheLowByte) {
    struct Case {
        uint32_t white;
        // The byte sent to the port and the value the DAC then holds differ for white: the DAC
        // keeps six bits, so 0xff is stored as 0x3F.
        const char* value_line;
        uint8_t dac;
    };
    // Only the low byte decides: 0x100 has low byte 0 and gives black, 0xFFFFFF01 has low byte 1
    // and gives white. The order matters too, since entry 0 carries over between cases: the plain
    // 0 comes after a white case and must really turn it black again.
    const Case cases[] = {
        {0x100, "out 0x3c9 0x00", 0x00}, {1, "out 0x3c9 0xff", 0x3F},
        {0x80, "out 0x3c9 0xff", 0x3F},  {0, "out 0x3c9 0x00", 0x00},
        {0xFFFFFF01, "out 0x3c9 0xff", 0x3F},
    };
    set_mode_13h();
    for (const Case& c : cases) {
        // Entry 1 marks that nothing beyond entry 0 changes.
        outb(0x3C8, 1);
        outb(0x3C9, 0x11);
        outb(0x3C9, 0x22);
        outb(0x3C9, 0x33);
        sim::trace_clear();
        set_colour0(c.white);
        std::vector<std::string> io = io_lines();
        ASSERT_EQ(io.size(), 4u) << std::hex << c.white;
        EXPECT_EQ(io[0], "out 0x3c8 0x00");
        for (int i = 1; i < 4; i++) EXPECT_EQ(io[i], c.value_line) << std::hex << c.white;
        const sim::Vga& vga = sim::vga();
        for (int k = 0; k < 3; k++) EXPECT_EQ(vga.dac[0][k], c.dac) << std::hex << c.white;
        EXPECT_EQ(vga.dac[1][0], 0x11);
        EXPECT_EQ(vga.dac[1][1], 0x22);
        EXPECT_EQ(vga.dac[1][2], 0x33);
    }
}

// Before any VGA mode set there is no screen to fill: a VESA mode set
// alone does not describe one either.
struct NoScreenCase {
    const char* name;
    void (*before)(void);  // nullptr: nothing
};

// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const NoScreenCase& c, std::ostream* os) { *os << c.name; }

class ClearWithoutScreen : public Screen, public ::testing::WithParamInterface<NoScreenCase> {};

TEST_P(ClearWithoutScreen, WritesNothing) {
    if (GetParam().before) GetParam().before();
    uint8_t* window = sim::video_window();
    // The marker goes in after the mode set, so only clear_screen can disturb it, and 0xEE differs
    // from the fill byte 0x5A, so a single stray store shows.
    memset(window, 0xEE, 0x10000);
    clear_screen(0x5A);
    for (uint32_t i = 0; i < 0x10000; i++) ASSERT_EQ(window[i], 0xEE) << "offset " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearWithoutScreen,
                         ::testing::Values(NoScreenCase{"no_mode_set", nullptr},
                                           NoScreenCase{"only_a_vesa_mode_set",
                                                        [] { ASSERT_EQ(vesa_set_mode(0x101), 1); }}),
                         [](const ::testing::TestParamInfo<NoScreenCase>& i) { return i.param.name; });

struct ClearCase {
    const char* name;
    void (*mode_set)(void);
    uint32_t bytes;  // what (bytes_per_line x height) / 4 words cover
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

// Bytes per line times height: 320 x 200 = 64000, 80 x 200 = 16000 and 80 x 240 = 19200. All are
// multiples of 4, so whole doublewords cover them exactly.
const ClearCase kClearCases[] = {
    {"mode13h", set_mode_13h, 64000},
    {"unchained320x200", set_unchained_320x200, 16000},
    {"unchained320x240", set_unchained_320x240, 19200},
};

class ClearScreen : public Screen, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearScreen, FillsTheDescribedScreenAndNothingBeyond) {
    GetParam().mode_set();
    uint8_t* window = sim::video_window();
    memset(window, 0x11, 0x10000);
    clear_screen(0x15A);  // only the low byte counts
    uint32_t end = GetParam().bytes;
    for (uint32_t i = 0; i < end; i++) ASSERT_EQ(window[i], 0x5A) << "offset " << i;
    // The rest of the 64 KB window must keep its marker. A fill sized by pixels instead of bytes
    // per line would run past 16000 or 19200 in the unchained modes.
    for (uint32_t i = end; i < 0x10000; i++) ASSERT_EQ(window[i], 0x11) << "offset " << i;
}

// A VESA mode set leaves ScreenInfo alone, so the fill still has the size of the VGA mode set
// before it.
TEST_P(ClearScreen, AfterAVesaModeSetUsesTheLastVgaMode) {
    GetParam().mode_set();
    ASSERT_EQ(vesa_set_mode(0x101), 1);
    uint8_t* window = sim::video_window();
    memset(window, 0x11, 0x10000);
    clear_screen(0xA5);
    uint32_t end = GetParam().bytes;
    for (uint32_t i = 0; i < end; i++) ASSERT_EQ(window[i], 0xA5) << "offset " << i;
    for (uint32_t i = end; i < 0x10000; i++) ASSERT_EQ(window[i], 0x11) << "offset " << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, ClearScreen, ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& i) { return i.param.name; });

// ---- clear_screen's stores, in the object code ---------------------------
// The fill must reach display memory in doubleword stores: a byte loop gives
// the same picture, four times slower on the ISA bus. Every store through a
// pointer in clear_screen (the stack aside) has to be a 32-bit mov.

struct Store {
    std::string text;
    bool doubleword;
};

// The memory stores of function `name` in `object`, from objdump; false when
// objdump fails or the function is not there.
bool stores_of(const std::string& object, const std::string& name, std::vector<Store>* out, std::string* error) {
    // Without the raw bytes, the mnemonic follows the address directly, which the parsing below
    // depends on. Error messages are read through the same pipe.
    std::string command = "objdump -d --no-show-raw-insn " + object + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[512];
    bool inside = false, found = false;
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        // A function's heading looks like "<clear_screen>:". Each heading switches collection on
        // or off, and matching the name with both brackets keeps out functions whose names merely
        // contain it.
        if (line.find(">:") != std::string::npos) {
            inside = line.find("<" + name + ">:") != std::string::npos;
            found = found || inside;
            continue;
        }
        size_t colon = line.find(":\t");
        if (!inside || colon == std::string::npos) continue;
        std::string insn = line.substr(colon + 2);
        while (!insn.empty() && (insn.back() == '\n' || insn.back() == ' ')) insn.pop_back();
        size_t space = insn.find_first_of(" \t");
        std::string mnemonic = insn.substr(0, space);
        std::string operands = space == std::string::npos ? "" : insn.substr(insn.find_first_not_of(" \t", space));
        size_t comma = operands.rfind(',');
        std::string destination = comma == std::string::npos ? operands : operands.substr(comma + 1);
        // Anything matched here is recorded as a store that is not a doubleword one, whatever its
        // operand size, so even a rep stos from %eax fails the test.
        bool string_op = mnemonic.compare(0, 3, "rep") == 0 || mnemonic.compare(0, 4, "stos") == 0 ||
                         mnemonic.compare(0, 4, "movs") == 0;
        // A store to 0x8(%rsp) contains "sp)" and is left out as stack traffic; the same test
        // covers %esp.
        bool to_memory = destination.find('(') != std::string::npos && destination.find("sp)") == std::string::npos;
        if (string_op || (mnemonic.compare(0, 3, "mov") == 0 && to_memory)) {
            std::string source = comma == std::string::npos ? "" : operands.substr(0, comma);
            // Plain mov shows its width only in the source register: %eax and %r8d are 32 bits,
            // while %al and %rax match neither pattern. An immediate has no register, so there the
            // suffix in movl tells.
            bool reg32 = source.size() == 4 && source[0] == '%' && source[1] == 'e';
            bool reg32_x64 = source.size() >= 4 && source[0] == '%' && source[1] == 'r' && source.back() == 'd';
            bool doubleword = !string_op && ((mnemonic == "mov" && (reg32 || reg32_x64)) || mnemonic == "movl");
            out->push_back(Store{insn, doubleword});
        }
    }
    int status = pclose(pipe);
    // Two separate failures: objdump may end with an error, or succeed on an object that lacks the
    // function.
    if (status != 0 || !found) {
        *error = "objdump gave no " + name + " in " + object;
        return false;
    }
    return true;
}

TEST(ClearScreenCode, StoresWholeDoublewords) {
    std::vector<std::string> objects = {MEMGAUGE_SCREEN_OBJECT};
    // The DOS object is checked only when it is there and readable; its absence is no failure.
    if (access(MEMGAUGE_DOS_SCREEN_OBJECT, R_OK) == 0) objects.push_back(MEMGAUGE_DOS_SCREEN_OBJECT);
    for (const std::string& object : objects) {
        std::vector<Store> stores;
        std::string error;
        ASSERT_TRUE(stores_of(object, "clear_screen", &stores, &error)) << error;
        // Without this check, an empty list would let the loop below pass with nothing examined.
        EXPECT_FALSE(stores.empty()) << object << ": clear_screen stores nothing through a pointer";
        for (const Store& s : stores) EXPECT_TRUE(s.doubleword) << object << ": " << s.text;
    }
}

}  // namespace
