// The simulated VGA: register ports, trace forms of port accesses, the
// attribute flip-flop, the DAC, CRTC write protection and display timing.
#include <gtest/gtest.h>

#include <functional>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"

namespace {

class SimVga : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::trace_clear();
    }
};

TEST_F(SimVga, PortAccessesAreTracedOneLineEach) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"byte out, port below 0x100", [] { outb(0x43, 0x34); }, {"out 0x43 0x34"}},
        {"byte out, VGA port", [] { outb(0x3C9, 0x05); }, {"out 0x3c9 0x05"}},
        {"word out is one line", [] { outw(0x3C4, 0x0604); }, {"outw 0x3c4 0x0604"}},
        {"word out, CRTC", [] { outw(0x3D4, 0xE317); }, {"outw 0x3d4 0xe317"}},
        {"byte in returns the register", [] { outb(0x3D4, 0x11); inb(0x3D5); },
         {"out 0x3d4 0x11", "in 0x3d5 0x8e"}},
        {"PIC mask", [] { inb(0x21); }, {"in 0x21 0xf8"}},
    };
    for (const Case& c : cases) {
        sim::reset();
        c.act();
        EXPECT_EQ(sim::trace(), c.lines) << c.name;
    }
}

TEST_F(SimVga, WordWriteTakesIndexFromLowByteAndValueFromHighByte) {
    struct Case {
        uint16_t port;
        uint8_t index;
        const uint8_t* (*reg)(const sim::Vga&);
    };
    const Case cases[] = {
        {0x3C4, 0x02, [](const sim::Vga& v) { return v.seq; }},
        {0x3CE, 0x04, [](const sim::Vga& v) { return v.gc; }},
        {0x3D4, 0x13, [](const sim::Vga& v) { return v.crtc; }},
        {0x3D4, 0x0C, [](const sim::Vga& v) { return v.crtc; }},
    };
    for (const Case& c : cases) {
        sim::reset();
        outw(c.port, uint16_t(0xA500 | c.index));
        EXPECT_EQ(c.reg(sim::vga())[c.index], 0xA5) << std::hex << c.port << " index " << int(c.index);
        EXPECT_EQ(inb(c.port), c.index) << "the index register keeps the index";
        EXPECT_EQ(inb(uint16_t(c.port + 1)), 0xA5);
    }
}

TEST_F(SimVga, AttributeControllerTakesIndexThenValueAndStatusReadResetsIt) {
    inb(0x3DA);
    EXPECT_TRUE(sim::vga().attr_expect_index);
    outb(0x3C0, 0x10);
    EXPECT_FALSE(sim::vga().attr_expect_index);
    outb(0x3C0, 0x61);
    EXPECT_EQ(sim::vga().attr[0x10], 0x61);
    EXPECT_TRUE(sim::vga().attr_expect_index);

    // An index, then a status read in between: the next byte is an index again.
    const uint8_t attr13 = sim::vga().attr[0x13];
    outb(0x3C0, 0x13);
    inb(0x3DA);
    outb(0x3C0, 0x12);
    EXPECT_EQ(sim::vga().attr[0x13], attr13) << "byte after the status read was taken as a value";
    outb(0x3C0, 0x05);
    EXPECT_EQ(sim::vga().attr[0x12], 0x05);

    // Bit 5 (palette address source) travels with the index but does not select a register.
    inb(0x3DA);
    outb(0x3C0, 0x33);
    outb(0x3C0, 0x04);
    EXPECT_EQ(sim::vga().attr[0x13], 0x04);
    EXPECT_EQ(sim::vga().attr_index, 0x33);
}

TEST_F(SimVga, DacAdvancesByItselfKeepsSixBitsAndWraps) {
    outb(0x3C8, 254);
    const uint8_t bytes[] = {0x3F, 0x40, 0xFF, 1, 2, 3, 4, 5, 6};
    for (uint8_t b : bytes) outb(0x3C9, b);
    const sim::Vga& v = sim::vga();
    EXPECT_EQ(v.dac[254][0], 0x3F);
    EXPECT_EQ(v.dac[254][1], 0x00);
    EXPECT_EQ(v.dac[254][2], 0x3F);
    EXPECT_EQ(v.dac[255][0], 1);
    EXPECT_EQ(v.dac[255][2], 3);
    EXPECT_EQ(v.dac[0][0], 4) << "index wraps from 255 to 0";
    EXPECT_EQ(v.dac[0][2], 6);
    EXPECT_EQ(v.dac_write_index, 1);
    EXPECT_EQ(v.dac_data_writes, 9u);

    // A new index starts a new entry at red, even mid-entry.
    outb(0x3C8, 10);
    outb(0x3C9, 7);
    outb(0x3C8, 20);
    outb(0x3C9, 11);
    outb(0x3C9, 12);
    outb(0x3C9, 13);
    EXPECT_EQ(v.dac[10][0], 7);
    EXPECT_EQ(v.dac[20][0], 11);
    EXPECT_EQ(v.dac[20][1], 12);
    EXPECT_EQ(v.dac[20][2], 13);
    EXPECT_EQ(v.dac_write_index, 21);
}

TEST_F(SimVga, CrtcRegistersZeroToSevenAreProtectedWhileBit7OfRegister11IsSet) {
    ASSERT_TRUE(sim::vga().crtc[0x11] & 0x80) << "the BIOS leaves the protection on";
    sim::Vga before = sim::vga();
    for (uint8_t index = 0; index <= 6; ++index) outw(0x3D4, uint16_t(0x5A00 | index));
    for (uint8_t index = 0; index <= 6; ++index)
        EXPECT_EQ(sim::vga().crtc[index], before.crtc[index]) << "register " << int(index);

    // Register 7: only bit 4 (line compare bit 8) gets through.
    outb(0x3D4, 0x07);
    outb(0x3D5, uint8_t(~before.crtc[7]));
    EXPECT_EQ(sim::vga().crtc[7], uint8_t(before.crtc[7] ^ 0x10));

    // Registers above 7 are not protected.
    outw(0x3D4, 0x5A13);
    EXPECT_EQ(sim::vga().crtc[0x13], 0x5A);

    // Lifting the protection as a program does: read, clear bit 7, write back.
    outb(0x3D4, 0x11);
    uint8_t r11 = inb(0x3D5);
    outb(0x3D5, uint8_t(r11 & 0x7F));
    for (uint8_t index = 0; index <= 7; ++index) outw(0x3D4, uint16_t(0x5A00 | index));
    for (uint8_t index = 0; index <= 7; ++index) EXPECT_EQ(sim::vga().crtc[index], 0x5A);
}

// Times (virtual ns) at which bit `mask` of 0x3DA goes from 0 to 1, polling
// until `edges` rising edges are seen.
std::vector<uint64_t> rising_edges(uint8_t mask, int edges) {
    std::vector<uint64_t> times;
    bool last = (inb(0x3DA) & mask) != 0;
    while ((int)times.size() < edges) {
        uint64_t t = sim::now_ns();
        bool now = (inb(0x3DA) & mask) != 0;
        if (now && !last) times.push_back(t);
        last = now;
    }
    return times;
}

TEST_F(SimVga, VerticalRetraceBeginsOncePerFrameAt70Hz) {
    const uint64_t frame_ns = 449 * 31778;  // 14.268 ms, 70.09 Hz
    std::vector<uint64_t> edges = rising_edges(0x08, 5);
    for (size_t i = 1; i < edges.size(); ++i) {
        int64_t period = int64_t(edges[i] - edges[i - 1]);
        EXPECT_NEAR(period, int64_t(frame_ns), int64_t(sim::call_cost_ns)) << "frame " << i;
    }
    // The retrace lasts two lines, and no pixels are shown during it.
    uint64_t start = sim::now_ns();
    int high = 0;
    while (inb(0x3DA) & 0x08) {
        ++high;
        EXPECT_TRUE(sim::trace().back() == "in 0x3da 0x09");
    }
    EXPECT_NEAR(int64_t(sim::now_ns() - start), 2 * 31778, 2 * int64_t(sim::call_cost_ns));
    EXPECT_GT(high, 0);
}

TEST_F(SimVga, Bit0IsClearOnlyWhilePixelsAreShown) {
    // Over one whole frame, bit 0 is clear for about 400 of 449 lines, and
    // for about 25.4 of each 31.8 us within them.
    rising_edges(0x08, 1);
    uint64_t start = sim::now_ns();
    int shown = 0, total = 0;
    while (sim::now_ns() - start < 449 * 31778) {
        uint8_t s = inb(0x3DA);
        ++total;
        if (!(s & 0x01)) {
            ++shown;
            EXPECT_FALSE(s & 0x08);
        }
    }
    double fraction = double(shown) / total;
    EXPECT_NEAR(fraction, (400.0 * 25422) / (449.0 * 31778), 0.01);
    // Within an active line bit 0 toggles: horizontal blanking is visible.
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, total);
}

TEST_F(SimVga, FourHundredEightyLineTimingRunsAt60Hz) {
    outb(0x3C2, 0xE3);  // the 480-line sync polarity
    std::vector<uint64_t> edges = rising_edges(0x08, 3);
    EXPECT_NEAR(int64_t(edges[2] - edges[1]), 525 * 31778, int64_t(sim::call_cost_ns));
}

TEST_F(SimVga, ResetStartsInTextModeWithADefaultPalette) {
    const sim::Vga& v = sim::vga();
    EXPECT_EQ(v.bios_mode, 0x03);
    EXPECT_EQ(v.vbe_mode, 0);
    EXPECT_EQ(v.dac_data_writes, 0u);
    EXPECT_TRUE(v.attr_expect_index);
    int lit = 0;
    for (int i = 0; i < 256; ++i) lit += (v.dac[i][0] | v.dac[i][1] | v.dac[i][2]) != 0;
    EXPECT_GT(lit, 200);
}

// ---- display memory: four planes behind the window -------------------------

void bios_mode(uint16_t ax) {
    BiosRegs r = {ax, 0, 0, 0};
    bios_int10(&r);
}

// Chain-4 (mode 13h): window byte A is plane A & 3 at offset A & ~3.
TEST(SimVgaPlanes, ChainFourSpreadsTheWindowOverThePlanes) {
    sim::reset();
    bios_mode(0x0013);
    uint8_t* window = sim::video_window();
    for (uint32_t a = 0x100; a < 0x108; ++a) window[a] = uint8_t(0x40 + a);
    for (uint32_t a = 0x100; a < 0x108; ++a)
        EXPECT_EQ(sim::vga_plane(int(a & 3))[a & ~3u], uint8_t(0x40 + a)) << "byte " << a;
    // The planes' other bytes at those offsets are not the window's.
    EXPECT_NE(sim::vga_plane(0)[0x101], 0x41);
}

// Unchained: writes go to the planes the map mask enables, reads come from
// the plane the read map selects.
TEST(SimVgaPlanes, UnchainedMapMaskWritesAndReadMapReads) {
    sim::reset();
    bios_mode(0x0013);
    outw(0x3C4, 0x0604);  // chain-4 off
    volatile uint8_t* window = sim::video_window();
    for (int p = 0; p < 4; ++p) {
        outw(0x3C4, uint16_t(((1 << p) << 8) | 0x02));
        window[0x1234] = uint8_t(0xA0 + p);
    }
    outw(0x3C4, 0x0F02);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(sim::vga_plane(p)[0x1234], 0xA0 + p);
        outw(0x3CE, uint16_t((p << 8) | 0x04));
        EXPECT_EQ(window[0x1234], 0xA0 + p) << "read map " << p;
    }
    // All four at once.
    window[0x2000] = 0x5C;
    for (int p = 0; p < 4; ++p) EXPECT_EQ(sim::vga_plane(p)[0x2000], 0x5C);
}

// The BIOS's mode 13h set clears only what the chain-4 window reaches: in
// every plane the bytes at offsets 4k. The rest keeps what was there before
// (power-on garbage, or an earlier unchained picture), as on real cards.
TEST(SimVgaPlanes, ModeSetClearsOnlyTheChainFourQuarter) {
    sim::reset();
    bios_mode(0x0013);
    outw(0x3C4, 0x0604);
    volatile uint8_t* window = sim::video_window();
    for (uint32_t a = 0; a < 0x10000; ++a) window[a] = 0x77;
    bios_mode(0x0013);
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> plane = sim::vga_plane(p);
        uint32_t zero = 0, kept = 0;
        for (uint32_t o = 0; o < 0x10000; ++o) {
            if (o % 4 == 0) zero += plane[o] == 0;
            else kept += plane[o] == 0x77;
        }
        EXPECT_EQ(zero, 0x4000u) << "plane " << p;
        EXPECT_EQ(kept, 0xC000u) << "plane " << p;
    }
    // And the chain-4 window itself shows a clean screen.
    for (uint32_t a = 0; a < 0x10000; ++a) ASSERT_EQ(window[a], 0) << a;
    // A fresh PC is dirty there too.
    sim::reset();
    uint32_t dirty = 0;
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> plane = sim::vga_plane(p);
        for (uint32_t o = 1; o < 0x10000; o += 4) dirty += plane[o] != 0;
    }
    EXPECT_EQ(dirty, 4u * 0x4000u);
}

}  // namespace
