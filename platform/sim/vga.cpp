// The VGA: mode register sets, the DAC and its default palette, the CRT
// controller's write protection, the retrace timing that input status 1
// reads, and the 64 KB video window. (Its ports are decoded in ports.cpp.)
#include "platform/sim/sim_internal.h"

#include <string.h>
#include <sys/mman.h>

namespace sim {
namespace {
// Display timing: 31.778 us lines, pixels for the first 25.422 us of a line.
constexpr uint64_t kLineNs = 31778;
constexpr uint64_t kLineActiveNs = 25422;
}  // namespace

struct ModeRegisters {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];
};

const ModeRegisters kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x50, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// Mode 07h, 80x25 monochrome text: the 03h timing with the address select
// bit of the miscellaneous output clear (CRTC and input status 1 at 0x3Bx),
// the text at 0xB0000 and the attribute controller in monochrome mode.
const ModeRegisters kMode07 = {
    0x66,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x50, 0x9C, 0x8E, 0x8F, 0x28, 0x0F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0A, 0x00, 0xFF},
    {0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10, 0x18, 0x18,
     0x18, 0x18, 0x18, 0x18, 0x18, 0x0E, 0x00, 0x0F, 0x08, 0x00},
};

const ModeRegisters kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// The BIOS default palette: the 16 EGA colours, a grey ramp, then colour
// ramps; entry 0 black as on real cards, but far from all black.
void load_default_palette() {
    static const uint8_t ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 256; ++i) {
        uint8_t* e = S.vga.dac[i];
        if (i < 16) {
            memcpy(e, ega[i], 3);
        } else if (i < 32) {
            e[0] = e[1] = e[2] = grey[i - 16];
        } else if (i < 248) {
            int j = i - 32;
            e[0] = uint8_t((j * 7 + 20) & 0x3F);
            e[1] = uint8_t((j * 13 + 40) & 0x3F);
            e[2] = uint8_t((j * 29 + 10) & 0x3F);
        } else {
            e[0] = e[1] = e[2] = 0;
        }
    }
}

void load_registers(const ModeRegisters& r) {
    S.vga.misc = r.misc;
    memset(S.vga.seq, 0, sizeof S.vga.seq);
    memset(S.vga.crtc, 0, sizeof S.vga.crtc);
    memset(S.vga.gc, 0, sizeof S.vga.gc);
    memset(S.vga.attr, 0, sizeof S.vga.attr);
    memcpy(S.vga.seq, r.seq, sizeof r.seq);
    memcpy(S.vga.crtc, r.crtc, sizeof r.crtc);
    memcpy(S.vga.gc, r.gc, sizeof r.gc);
    memcpy(S.vga.attr, r.attr, sizeof r.attr);
    S.vga.attr_expect_index = true;
    S.vga.attr_index = 0x20;  // palette address source on: display running
    S.vga.dac_write_index = 0;
    S.dac_component = 0;
    S.vga.window_position[0] = S.vga.window_position[1] = 0;
}

void set_bios_mode(uint8_t al) {
    uint8_t mode = al & 0x7F;
    bool keep_memory = (al & 0x80) != 0;
    planes_commit();
    if (mode == 0x13) {
        load_registers(kMode13);
        if (!keep_memory) planes_clear_chained();
    } else if (mode == 0x07) {
        load_registers(kMode07);
        if (!keep_memory)
            for (uint32_t a = 0xB0000; a < 0xB8000; a += 2) {
                g_conv[a] = 0x20;
                g_conv[a + 1] = 0x07;
            }
    } else {
        load_registers(kMode03);
        if (!keep_memory)
            for (uint32_t a = 0xB8000; a < 0xC0000; a += 2) {
                g_conv[a] = 0x20;
                g_conv[a + 1] = 0x07;
            }
    }
    load_default_palette();
    S.vga.bios_mode = mode;
    S.vga.vbe_mode = 0;
    planes_present();
}

namespace {
struct Timing {
    uint64_t lines, active_lines, retrace_start, retrace_lines;
};

Timing display_timing() {
    // Sync polarity in the miscellaneous output register selects the line count.
    if ((S.vga.misc & 0xC0) == 0xC0) return Timing{525, 480, 490, 2};
    return Timing{449, 400, 412, 2};
}
}  // namespace

uint8_t input_status1() {
    Timing t = display_timing();
    uint64_t frame = t.lines * kLineNs;
    uint64_t pos = S.now % frame;
    uint64_t line = pos / kLineNs;
    uint64_t in_line = pos % kLineNs;
    uint8_t value = 0;
    if (line >= t.active_lines || in_line >= kLineActiveNs) value |= 0x01;
    bool retrace = line >= t.retrace_start && line < t.retrace_start + t.retrace_lines;
    if (retrace && S.config.retrace != Retrace::none) value |= 0x08;
    return value;
}

void crtc_write(uint8_t index, uint8_t value) {
    index &= 0x1F;
    if (index <= 7 && (S.vga.crtc[0x11] & 0x80)) {
        // Protected; only the line-compare bit of the overflow register stays writable.
        if (index == 7) S.vga.crtc[7] = uint8_t((S.vga.crtc[7] & ~0x10) | (value & 0x10));
        return;
    }
    S.vga.crtc[index] = value;
}

void set_retrace(Retrace retrace) {
    Busy busy;
    ensure_ready();
    S.config.retrace = retrace;
}

const Vga& vga() {
    Busy busy;
    ensure_ready();
    return S.vga;
}

uint8_t* video_window() {
    Busy busy;
    ensure_ready();
    return g_window;
}

void video_window_protect_from(uint32_t offset) {
    Busy busy;
    ensure_ready();
    size_t from = (offset + g_page - 1) / g_page * g_page;
    if (from >= kWindowSize) return;
    planes_commit();
    mprotect(g_window + from, kWindowSize - from, PROT_NONE);
    g_window_open = uint32_t(from);
}

void video_window_unprotect() {
    Busy busy;
    ensure_ready();
    mprotect(g_window, kWindowSize, PROT_READ | PROT_WRITE);
    g_window_open = kWindowSize;
}

namespace {
// The CRTC and input status 1 answer at 0x3Dx while bit 0 of the
// miscellaneous output is set and at 0x3Bx while it is clear; the other
// address is then not decoded. Gives the 0x3Dx port, or 0 for no answer.
uint16_t decoded_port(uint16_t port) {
    bool colour = (S.vga.misc & 0x01) != 0;
    if (port >= 0x3B0 && port <= 0x3BF) return colour ? 0 : uint16_t(port + 0x20);
    if (port >= 0x3D0 && port <= 0x3DF) return colour ? port : 0;
    return port;
}
}  // namespace

// Ports 0x3C0-0x3DA (and 0x3B4-0x3BA in monochrome addressing): attribute
// controller, misc output, sequencer, DAC, graphics controller, CRTC and
// input status 1.
void vga_port_write(uint16_t port, uint8_t value) {
    port = decoded_port(port);
    switch (port) {
    case 0x3C0:
        if (S.vga.attr_expect_index) {
            S.vga.attr_index = value & 0x3F;
        } else {
            S.vga.attr[S.vga.attr_index & 0x1F] = value;
        }
        S.vga.attr_expect_index = !S.vga.attr_expect_index;
        break;
    case 0x3C2:
        S.vga.misc = value;
        break;
    case 0x3C4:
        S.seq_index = value & 7;
        break;
    case 0x3C5:
        if (S.seq_index == 2 || S.seq_index == 4) {
            planes_commit();  // stores so far went by the old addressing
            S.vga.seq[S.seq_index] = value;
            planes_present();
        } else {
            S.vga.seq[S.seq_index] = value;
        }
        break;
    case 0x3C7:
        S.dac_read_index = value;
        S.dac_read_component = 0;
        break;
    case 0x3C8:
        S.vga.dac_write_index = value;
        S.dac_component = 0;
        break;
    case 0x3C9:
        S.vga.dac[S.vga.dac_write_index][S.dac_component] = value & 0x3F;
        ++S.vga.dac_data_writes;
        if (++S.dac_component == 3) {
            S.dac_component = 0;
            ++S.vga.dac_write_index;
        }
        break;
    case 0x3CE:
        S.gc_index = value & 0x0F;
        break;
    case 0x3CF:
        if (S.gc_index == 4 || S.gc_index == 6) {
            planes_commit();
            S.vga.gc[S.gc_index] = value;
            planes_present();
        } else {
            S.vga.gc[S.gc_index] = value;
        }
        break;
    case 0x3D4:
        S.crtc_index = value & 0x1F;
        break;
    case 0x3D5:
        crtc_write(S.crtc_index, value);
        break;
    default:
        break;
    }
}

uint8_t vga_port_read(uint16_t port) {
    port = decoded_port(port);
    switch (port) {
    case 0x3C0:
        return S.vga.attr_index;
    case 0x3C1:
        return S.vga.attr[S.vga.attr_index & 0x1F];
    case 0x3C4:
        return S.seq_index;
    case 0x3C5:
        return S.vga.seq[S.seq_index];
    case 0x3C8:
        return S.vga.dac_write_index;
    case 0x3C9: {
        uint8_t value = S.vga.dac[S.dac_read_index][S.dac_read_component];
        if (++S.dac_read_component == 3) {
            S.dac_read_component = 0;
            ++S.dac_read_index;
        }
        return value;
    }
    case 0x3CC:
        return S.vga.misc;
    case 0x3CE:
        return S.gc_index;
    case 0x3CF:
        return S.vga.gc[S.gc_index];
    case 0x3D4:
        return S.crtc_index;
    case 0x3D5:
        return S.vga.crtc[S.crtc_index];
    case 0x3DA:
        S.vga.attr_expect_index = true;
        return input_status1();
    default:
        return 0xFF;
    }
}

}  // namespace sim
