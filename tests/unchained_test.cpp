// Unchained VGA modes and the CRTC / attribute-controller operations,
// checked against the simulated adapter's registers and the port trace.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/pc/pc.h"
#include "vorn/services/frame_timer.h"
#include "tests/support/trace_tools.h"

namespace {

using trace_tools::out_line;
using trace_tools::outw_line;
using trace_tools::starts_with;

bool is_event(const std::string& line) {
    return starts_with(line, "out ") || starts_with(line, "outw ") || starts_with(line, "in ") ||
           starts_with(line, "int10") || starts_with(line, "irq ");
}

// A port read as traced: "in 0x3da 0x09" -> port line "in 0x3da", value 9.
bool is_read(const std::string& line, const char* port) {
    return starts_with(line, (std::string("in ") + port + " ").c_str());
}

// The port, BIOS and interrupt lines, the values read left off.
std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const std::string& line : sim::trace()) {
        if (!is_event(line)) continue;
        if (starts_with(line, "in ")) out.push_back(line.substr(0, line.rfind(' ')));
        else out.push_back(line);
    }
    return out;
}


std::vector<uint32_t> info_fields() {
    const uint32_t* p = &ScreenInfo.max_x;
    return std::vector<uint32_t>(p, p + 12);
}

class Unchained : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        screen_init();
        sim::trace_clear();
    }
    // CRTC registers 7 and 9 to known values, with protection lifted.
    void preset_crtc_7_9(uint8_t r7, uint8_t r9) {
        outb(0x3D4, 0x11);
        outb(0x3D5, sim::vga().crtc[0x11] & 0x7F);
        outw(0x3D4, (uint16_t)(r7 << 8 | 0x07));
        outw(0x3D4, (uint16_t)(r9 << 8 | 0x09));
    }
    // Let time run to a vertical retrace, so that the display is blank.
    void go_to_retrace() {
        while (!(inb(0x3DA) & 0x08)) sim::advance_ns(1000);
    }
};

// The leading 0x3DA polls: all show blanking except the last.
// Returns how many there were, and removes them from `lines`.
size_t take_polls(std::vector<std::string>* lines) {
    size_t n = 0;
    const std::vector<std::string>& t = sim::trace();
    std::vector<unsigned> values;
    for (const std::string& line : t)
        if (is_event(line)) {
            if (!is_read(line, "0x3da")) break;
            values.push_back(trace_tools::line_value(line));
        }
    n = values.size();
    EXPECT_GE(n, 1u);
    for (size_t i = 0; i + 1 < n; i++) EXPECT_EQ(values[i] & 1, 1u) << "poll " << i;
    if (n) {
        EXPECT_EQ(values[n - 1] & 1, 0u) << "last poll";
    }
    lines->erase(lines->begin(), lines->begin() + n);
    return n;
}

// ---- mode sets -----------------------------------------------------------

std::vector<std::string> mode_set_prefix() {
    std::vector<std::string> e = {"out 0x3c8 0x00"};
    e.insert(e.end(), 768, "out 0x3c9 0x00");
    e.push_back("outw 0x3c4 0x0604");
    e.push_back("outw 0x3d4 0xe317");
    e.push_back("outw 0x3d4 0x0014");
    return e;
}

TEST_F(Unchained, Set320x200) {
    set_unchained_320x200();
    std::vector<std::string> io = events();
    ASSERT_FALSE(io.empty());
    EXPECT_TRUE(starts_with(io[0], "int10 ax=0x0013")) << io[0];
    io.erase(io.begin());
    std::vector<std::string> expected = mode_set_prefix();
    expected.insert(expected.end(), {"in 0x3da", "out 0x3c0 0x10", "out 0x3c0 0x61"});
    EXPECT_EQ(io, expected);

    const sim::Vga& vga = sim::vga();
    EXPECT_EQ(vga.seq[4], 0x06);
    EXPECT_EQ(vga.crtc[0x17], 0xE3);
    EXPECT_EQ(vga.crtc[0x14], 0x00);
    EXPECT_EQ(vga.attr[0x10], 0x61);
    EXPECT_TRUE(vga.attr_expect_index);
    for (int e = 0; e < 256; e++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(vga.dac[e][c], 0) << "entry " << e;
    const uint8_t* window = sim::video_window();
    for (uint32_t i = 0; i < 0x10000; i++) ASSERT_EQ(window[i], 0) << "offset " << i;
    EXPECT_EQ(info_fields(), (std::vector<uint32_t>{319, 199, 320, 200, 80, 0xA0000, 0, 0x104, 0x1102,
                                                    0xA0000, 0xB0000, 0x10000}));
    EXPECT_EQ(text_mode_active, 0);
}

TEST_F(Unchained, Set320x240) {
    set_unchained_320x240();
    std::vector<std::string> io = events();
    ASSERT_FALSE(io.empty());
    EXPECT_TRUE(starts_with(io[0], "int10 ax=0x0013")) << io[0];
    io.erase(io.begin());

    // The value read back from CRTC 0x11 goes back with bit 7 cleared.
    unsigned protect = 0x100;
    for (const std::string& line : sim::trace())
        if (is_read(line, "0x3d5")) protect = trace_tools::line_value(line);
    ASSERT_LT(protect, 0x100u) << "no read of 0x3d5";

    std::vector<std::string> expected = mode_set_prefix();
    expected.insert(expected.end(), {"outw 0x3c4 0x0100", "out 0x3c2 0xe3", "outw 0x3c4 0x0300",
                                     "out 0x3d4 0x11", "in 0x3d5", out_line(0x3d5, protect & 0x7F),
                                     "outw 0x3d4 0x0d06", "outw 0x3d4 0x3e07", "outw 0x3d4 0x4109",
                                     "outw 0x3d4 0xea10", "outw 0x3d4 0xac11", "outw 0x3d4 0xdf12",
                                     "outw 0x3d4 0xe715", "outw 0x3d4 0x0616", "in 0x3da",
                                     "out 0x3c0 0x10", "out 0x3c0 0x61"});
    EXPECT_EQ(io, expected);

    const sim::Vga& vga = sim::vga();
    EXPECT_EQ(vga.seq[0], 0x03);
    EXPECT_EQ(vga.seq[4], 0x06);
    EXPECT_EQ(vga.misc, 0xE3);
    struct { uint8_t index, value; } crtc[] = {{0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x41}, {0x10, 0xEA},
                                               {0x11, 0xAC}, {0x12, 0xDF}, {0x14, 0x00}, {0x15, 0xE7},
                                               {0x16, 0x06}, {0x17, 0xE3}};
    for (auto& r : crtc) EXPECT_EQ(vga.crtc[r.index], r.value) << "CRTC " << int(r.index);
    EXPECT_EQ(vga.attr[0x10], 0x61);
    for (int e = 0; e < 256; e++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(vga.dac[e][c], 0) << "entry " << e;
    const uint8_t* window = sim::video_window();
    for (uint32_t i = 0; i < 0x10000; i++) ASSERT_EQ(window[i], 0) << "offset " << i;
    EXPECT_EQ(info_fields(), (std::vector<uint32_t>{319, 239, 320, 240, 80, 0xA0000, 0, 0x104, 0x1102,
                                                    0xA0000, 0xAE000, 0xE000}));
    EXPECT_EQ(text_mode_active, 0);
}

// The table written to the CRTC in its order, from registers 0-7 writable,
// programs the 480-line frame of 640x480 with every row shown twice: its
// fields, split across the overflow registers, decode to the standard
// timing, and the protection it sets again comes after the writes it would
// block.
TEST_F(Unchained, The320x240TableProgramsA480LineFrameOf240Rows) {
    outw(0x3D4, 0x0011);  // protection off, retrace end 0
    for (uint16_t entry : crtc_320x240_table) outw(0x3D4, entry);

    const uint8_t* crtc = sim::vga().crtc;
    auto bit = [](uint8_t reg, int from, int to) { return unsigned((reg >> from) & 1) << to; };
    unsigned vertical_total = crtc[0x06] | bit(crtc[0x07], 0, 8) | bit(crtc[0x07], 5, 9);
    unsigned display_end = crtc[0x12] | bit(crtc[0x07], 1, 8) | bit(crtc[0x07], 6, 9);
    unsigned retrace_start = crtc[0x10] | bit(crtc[0x07], 2, 8) | bit(crtc[0x07], 7, 9);
    unsigned blank_start = crtc[0x15] | bit(crtc[0x07], 3, 8) | bit(crtc[0x09], 5, 9);
    EXPECT_EQ(vertical_total, 525u);
    EXPECT_EQ(display_end + 1, 480u);
    EXPECT_EQ(retrace_start, 490u);
    EXPECT_EQ(crtc[0x11] & 0x0F, (retrace_start + 2) & 0x0F) << "retrace of two lines";
    EXPECT_EQ(blank_start, 487u);
    // Blanking ends at the first line after its start whose low 7 bits match.
    unsigned blank_end = (blank_start & ~0x7Fu) | (crtc[0x16] & 0x7Fu);
    if (blank_end <= blank_start) blank_end += 0x80;
    EXPECT_GT(blank_end, retrace_start + 2) << "blanking covers the retrace";
    EXPECT_LT(blank_end, vertical_total) << "blanking ends within the frame";
    EXPECT_EQ(crtc[0x09] & 0x1F, 1) << "two scan lines per row";
    EXPECT_EQ((display_end + 1) / ((crtc[0x09] & 0x1F) + 1), 240u);
    EXPECT_NE(crtc[0x11] & 0x80, 0) << "registers 0-7 protected again";
}

// ---- split screen --------------------------------------------------------

struct SplitCase {
    uint32_t line;
    uint8_t compare;
    bool bit8, bit9;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << "line " << c.line; }

class SplitScreen : public Unchained, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitScreen, LineCompareAndOverflowBits) {
    const SplitCase& c = GetParam();
    const uint8_t presets[] = {0x00, 0xFF, 0xA5, 0x5A};
    for (uint8_t preset : presets) {
        SCOPED_TRACE(preset);
        preset_crtc_7_9(preset, (uint8_t)~preset);
        go_to_retrace();
        sim::trace_clear();
        set_split_screen(c.line);

        uint8_t r7 = c.bit8 ? (preset | 0x10) : (preset & ~0x10);
        uint8_t r9 = c.bit9 ? ((uint8_t)~preset | 0x40) : ((uint8_t)~preset & ~0x40);
        std::vector<std::string> io = events();
        EXPECT_GT(take_polls(&io), 1u);  // started in the retrace: it waited
        std::vector<std::string> expected = {outw_line(0x3d4, c.compare << 8 | 0x18),
                                             "out 0x3d4 0x07", "in 0x3d5", out_line(0x3d5, r7),
                                             "out 0x3d4 0x09", "in 0x3d5", out_line(0x3d5, r9)};
        EXPECT_EQ(io, expected);
        const sim::Vga& vga = sim::vga();
        EXPECT_EQ(vga.crtc[0x18], c.compare);
        EXPECT_EQ(vga.crtc[0x07], r7);
        EXPECT_EQ(vga.crtc[0x09], r9);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitScreen,
                         ::testing::Values(SplitCase{0, 0x01, false, false}, SplitCase{199, 0x8F, true, false},
                                           SplitCase{300, 0x59, false, true}, SplitCase{511, 0xFF, true, true},
                                           SplitCase{512, 0x01, false, false}, SplitCase{767, 0xFF, true, false},
                                           SplitCase{1023, 0xFF, true, true}));

// ---- display start and panning -------------------------------------------

struct StartCase {
    uint16_t start;
    uint32_t pan;
    uint8_t pan_byte;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << "start " << std::hex << c.start << " pan " << c.pan; }

class DisplayStart : public Unchained, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DisplayStart, StartAddressThenPanning) {
    const StartCase& c = GetParam();
    set_unchained_320x200();
    go_to_retrace();
    sim::trace_clear();
    set_display_start(c.start, c.pan);

    std::vector<std::string> io = events();
    EXPECT_GT(take_polls(&io), 1u);
    std::vector<std::string> expected = {outw_line(0x3d4, (c.start & 0xFF00) | 0x0C),
                                         outw_line(0x3d4, (c.start & 0xFF) << 8 | 0x0D), "in 0x3da",
                                         "out 0x3c0 0x33", out_line(0x3c0, c.pan_byte)};
    EXPECT_EQ(io, expected);
    const sim::Vga& vga = sim::vga();
    EXPECT_EQ(vga.crtc[0x0C], c.start >> 8);
    EXPECT_EQ(vga.crtc[0x0D], c.start & 0xFF);
    EXPECT_EQ(vga.attr[0x13], c.pan_byte);
}

INSTANTIATE_TEST_SUITE_P(Values, DisplayStart,
                         ::testing::Values(StartCase{0x1234, 3, 0x06}, StartCase{0x1234, 4, 0x08},
                                           StartCase{0x0000, 0, 0x00}, StartCase{0xFFFF, 1, 0x02},
                                           StartCase{0x00FF, 2, 0x04}, StartCase{0xAB00, 0x80, 0x00},
                                           StartCase{0x4321, 0x7F, 0xFE}));

// ---- logical width -------------------------------------------------------

TEST_F(Unchained, LogicalWidthWritesTheOffsetRegisterOnly) {
    struct Case {
        uint32_t width;
        uint8_t offset;
    };
    const Case cases[] = {{320, 0x28}, {640, 0x50}, {2048, 0x00}, {2047, 0xFF}, {7, 0x00}, {8, 0x01}};
    set_unchained_320x200();
    for (const Case& c : cases) {
        sim::trace_clear();
        set_logical_width(c.width);
        EXPECT_EQ(events(), std::vector<std::string>{outw_line(0x3d4, c.offset << 8 | 0x13)}) << c.width;
        EXPECT_EQ(sim::vga().crtc[0x13], c.offset) << c.width;
        EXPECT_EQ(ScreenInfo.bytes_per_line, 80u);
    }
}

// Both unchained modes leave all 256 KB of display memory clear, including
// the three quarters of every plane that the BIOS's mode 13h set does not
// reach: dirty from power-on, and from an earlier unchained picture.
TEST_F(Unchained, ModeSetsClearAllFourPlanes) {
    for (void (*mode_set)(void) : {set_unchained_320x200, set_unchained_320x240}) {
        mode_set();
        volatile uint8_t* window = sim::video_window();
        for (uint32_t a = 0; a < 0x10000; ++a) window[a] = uint8_t(a | 1);  // all planes enabled
        mode_set();
        for (int p = 0; p < 4; ++p) {
            std::vector<uint8_t> plane = sim::vga_plane(p);
            for (uint32_t o = 0; o < 0x10000; ++o) ASSERT_EQ(plane[o], 0) << "plane " << p << " offset " << o;
        }
    }
    sim::reset();
    set_unchained_320x200();  // from power-on
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> plane = sim::vga_plane(p);
        for (uint32_t o = 0; o < 0x10000; ++o) ASSERT_EQ(plane[o], 0) << "plane " << p << " offset " << o;
    }
}

// A logical width other than 320: the pixel's byte is found with the line
// length ScreenInfo holds, and its plane with the read map. Each plane holds
// a different value at every offset, so a wrong plane or a wrong line length
// reads a wrong value.
TEST_F(Unchained, PlanarPixelUsesTheLineLengthOfScreenInfo) {
    set_unchained_320x200();
    set_logical_width(640);
    ScreenInfo.bytes_per_line = 160;
    volatile uint8_t* window = sim::video_window();
    for (int p = 0; p < 4; ++p) {
        outw(0x3C4, uint16_t(((1 << p) << 8) | 0x02));
        for (uint32_t o = 0; o < 0x10000; ++o) window[o] = uint8_t((o * 7 + p * 61) & 0xFF);
    }
    outw(0x3C4, 0x0F02);
    struct { uint32_t x, y; } pixels[] = {{0, 0}, {5, 1}, {639, 3}, {322, 7}, {7, 101}, {400, 150}};
    for (auto& px : pixels) {
        uint32_t offset = px.y * 160 + px.x / 4;
        uint8_t expected = uint8_t((offset * 7 + (px.x & 3) * 61) & 0xFF);
        EXPECT_EQ(read_planar_pixel(px.x, px.y), expected) << "x " << px.x << " y " << px.y;
    }
}

// ---- planar pixel read ---------------------------------------------------

struct PixelCase {
    void (*mode_set)(void);
    uint32_t x, y;
    uint8_t plane;
    uint32_t offset;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << "x " << c.x << " y " << c.y; }

class PlanarPixel : public Unchained, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PlanarPixel, SelectsThePlaneReadsTheByteThenEnablesAllPlanes) {
    const PixelCase& c = GetParam();
    c.mode_set();
    uint8_t* window = sim::video_window();
    window[c.offset] = 0xC3;
    window[c.offset + 1] = 0x11;
    if (c.offset) window[c.offset - 1] = 0x22;
    outw(0x3C4, 0x0102);  // map mask to plane 0 only
    sim::trace_clear();

    EXPECT_EQ(read_planar_pixel(c.x, c.y), 0xC3);
    EXPECT_EQ(events(), (std::vector<std::string>{outw_line(0x3ce, c.plane << 8 | 0x04), "outw 0x3c4 0x0f02"}));
    EXPECT_EQ(sim::vga().gc[4], c.plane);
    EXPECT_EQ(sim::vga().seq[2], 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Pixels, PlanarPixel,
                         ::testing::Values(PixelCase{set_unchained_320x200, 5, 2, 1, 0xA1},
                                           PixelCase{set_unchained_320x200, 0, 0, 0, 0},
                                           PixelCase{set_unchained_320x200, 3, 0, 3, 0},
                                           PixelCase{set_unchained_320x200, 4, 1, 0, 81},
                                           PixelCase{set_unchained_320x200, 319, 199, 3, 15999},
                                           PixelCase{set_unchained_320x240, 319, 239, 3, 19199},
                                           PixelCase{set_unchained_320x240, 6, 100, 2, 8001}));

// ---- attribute-controller sequences against the frame timer's IRQ -----------

struct AttrCase {
    const char* name;
    void (*op)(void);
    const char* index_line;
    const char* value_line;
};

void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

void display_start_1234_pan_3(void) { set_display_start(0x1234, 3); }

const AttrCase kAttrCases[] = {
    {"Unchained320x200", set_unchained_320x200, "out 0x3c0 0x10", "out 0x3c0 0x61"},
    {"Unchained320x240", set_unchained_320x240, "out 0x3c0 0x10", "out 0x3c0 0x61"},
    {"DisplayStart", display_start_1234_pan_3, "out 0x3c0 0x33", "out 0x3c0 0x06"},
};

class AttributeSequence : public Unchained, public ::testing::WithParamInterface<AttrCase> {
protected:
    // Vector 8 to the frame timer's entry, whose handler polls 0x3DA.
    void frame_timer_on_vector8() {
        frame_divisor = 16500;
        dpmi_set_vector(8, code_selector(), isr_offset(frame_timer_entry));
        sim::trace_clear();
    }
    // Position of the index byte of the (one) sequence in the trace.
    size_t index_position() {
        const std::vector<std::string>& t = sim::trace();
        for (size_t i = 0; i < t.size(); i++)
            if (t[i] == GetParam().index_line) return i;
        ADD_FAILURE() << "no " << GetParam().index_line;
        return 0;
    }
    size_t next_event(size_t from) {
        const std::vector<std::string>& t = sim::trace();
        while (from < t.size() && !is_event(t[from])) from++;
        return from;
    }
};

TEST_P(AttributeSequence, StaysWholeWhenTheTimerInterruptFallsInside) {
    const AttrCase& c = GetParam();
    frame_timer_on_vector8();
    c.op();
    // Calls before the sequence's 0x3DA read, counted from the trace (not
    // every call is traced, so the interrupt is moved over a range around it).
    size_t before = index_position();
    ASSERT_GT(before, 0u);

    int delivered_right_after = 0;
    for (int n = (int)before - 8; n <= (int)before + 8; n++) {
        if (n < 1) continue;
        SCOPED_TRACE(n);
        SetUp();
        frame_timer_on_vector8();
        sim::schedule_irq_after_calls(0, n);
        c.op();
        for (int i = 0; i < 12; i++) wait_hint();  // calls enough for every n to come due

        const std::vector<std::string>& t = sim::trace();
        size_t p = index_position();
        ASSERT_GT(p, 0u);
        ASSERT_TRUE(is_read(t[p - 1], "0x3da")) << t[p - 1];
        ASSERT_LT(p + 1, t.size());
        EXPECT_EQ(t[p + 1], c.value_line);
        size_t after = next_event(p + 2);
        if (after < t.size() && t[after] == "irq 0") delivered_right_after++;
        bool any_irq = false;
        for (const std::string& line : t) any_irq = any_irq || line == "irq 0";
        EXPECT_TRUE(any_irq);
        // The value reached its register.
        unsigned index = (unsigned)strtoul(c.index_line + 10, nullptr, 16) & 0x1F;
        unsigned value = (unsigned)strtoul(c.value_line + 10, nullptr, 16);
        EXPECT_EQ(sim::vga().attr[index], value);
    }
    // Some of those interrupts fell inside the sequence and waited for its end.
    EXPECT_GE(delivered_right_after, 1);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AttributeSequence, ::testing::ValuesIn(kAttrCases),
                         [](const ::testing::TestParamInfo<AttrCase>& i) { return i.param.name; });

}  // namespace
