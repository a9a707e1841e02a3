// The VGA: mode register sets, the DAC and its default palette, the CRT
// controller's write protection, the retrace timing that input status 1
// reads, the 64 KB video window, and the ports the VGA answers.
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
        uint8_t* e = machine.vga.regs.dac[i];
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
    machine.vga.regs.misc = r.misc;
    memset(machine.vga.regs.seq, 0, sizeof machine.vga.regs.seq);
    memset(machine.vga.regs.crtc, 0, sizeof machine.vga.regs.crtc);
    memset(machine.vga.regs.gc, 0, sizeof machine.vga.regs.gc);
    memset(machine.vga.regs.attr, 0, sizeof machine.vga.regs.attr);
    memcpy(machine.vga.regs.seq, r.seq, sizeof r.seq);
    memcpy(machine.vga.regs.crtc, r.crtc, sizeof r.crtc);
    memcpy(machine.vga.regs.gc, r.gc, sizeof r.gc);
    memcpy(machine.vga.regs.attr, r.attr, sizeof r.attr);
    machine.vga.regs.attr_expect_index = true;
    machine.vga.regs.attr_index = 0x20;  // palette address source on: display running
    machine.vga.regs.dac_write_index = 0;
    machine.dac.write_component = 0;
    machine.vga.regs.window_position[0] = machine.vga.regs.window_position[1] = 0;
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
                host.conv[a] = 0x20;
                host.conv[a + 1] = 0x07;
            }
    } else {
        load_registers(kMode03);
        if (!keep_memory)
            for (uint32_t a = 0xB8000; a < 0xC0000; a += 2) {
                host.conv[a] = 0x20;
                host.conv[a + 1] = 0x07;
            }
    }
    load_default_palette();
    machine.vga.regs.bios_mode = mode;
    machine.vga.regs.vbe_mode = 0;
    planes_present();
}

namespace {
struct Timing {
    uint64_t lines, active_lines, retrace_start, retrace_lines;
};

Timing display_timing() {
    // Sync polarity in the miscellaneous output register selects the line count.
    if ((machine.vga.regs.misc & 0xC0) == 0xC0) return Timing{525, 480, 490, 2};
    return Timing{449, 400, 412, 2};
}
}  // namespace

uint8_t input_status1() {
    Timing t = display_timing();
    uint64_t frame = t.lines * kLineNs;
    uint64_t pos = machine.clock.now % frame;
    uint64_t line = pos / kLineNs;
    uint64_t in_line = pos % kLineNs;
    uint8_t value = 0;
    if (line >= t.active_lines || in_line >= kLineActiveNs) value |= 0x01;
    bool retrace = line >= t.retrace_start && line < t.retrace_start + t.retrace_lines;
    if (retrace && machine.vga.retrace != Retrace::none) value |= 0x08;
    return value;
}

void crtc_write(uint8_t index, uint8_t value) {
    index &= 0x1F;
    if (index <= 7 && (machine.vga.regs.crtc[0x11] & 0x80)) {
        // Protected; only the line-compare bit of the overflow register stays writable.
        if (index == 7) machine.vga.regs.crtc[7] = uint8_t((machine.vga.regs.crtc[7] & ~0x10) | (value & 0x10));
        return;
    }
    machine.vga.regs.crtc[index] = value;
}

void set_retrace(Retrace retrace) {
    Busy busy;
    ensure_ready();
    machine.vga.retrace = retrace;
}

const Vga& vga() {
    Busy busy;
    ensure_ready();
    return machine.vga.regs;
}

uint8_t* video_window() {
    Busy busy;
    ensure_ready();
    return host.window;
}

void video_window_protect_from(uint32_t offset) {
    Busy busy;
    ensure_ready();
    size_t from = (offset + host.page - 1) / host.page * host.page;
    if (from >= kWindowSize) return;
    planes_commit();
    mprotect(host.window + from, kWindowSize - from, PROT_NONE);
    machine.vga.window_open = uint32_t(from);
}

void video_window_unprotect() {
    Busy busy;
    ensure_ready();
    mprotect(host.window, kWindowSize, PROT_READ | PROT_WRITE);
    machine.vga.window_open = kWindowSize;
}

namespace {
// The CRTC and input status 1 answer at 0x3Dx while bit 0 of the
// miscellaneous output is set and at 0x3Bx while it is clear; the other
// address is then not decoded. Gives the 0x3Dx port, or 0 for no answer.
uint16_t decoded_port(uint16_t port) {
    bool colour = (machine.vga.regs.misc & 0x01) != 0;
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
        if (machine.vga.regs.attr_expect_index) {
            machine.vga.regs.attr_index = value & 0x3F;
        } else {
            machine.vga.regs.attr[machine.vga.regs.attr_index & 0x1F] = value;
        }
        machine.vga.regs.attr_expect_index = !machine.vga.regs.attr_expect_index;
        break;
    case 0x3C2:
        machine.vga.regs.misc = value;
        break;
    case 0x3C4:
        machine.vga.seq_index = value & 7;
        break;
    case 0x3C5:
        if (machine.vga.seq_index == 2 || machine.vga.seq_index == 4) {
            planes_commit();  // stores so far went by the old addressing
            machine.vga.regs.seq[machine.vga.seq_index] = value;
            planes_present();
        } else {
            machine.vga.regs.seq[machine.vga.seq_index] = value;
        }
        break;
    case 0x3C7:
        machine.dac.read_index = value;
        machine.dac.read_component = 0;
        break;
    case 0x3C8:
        machine.vga.regs.dac_write_index = value;
        machine.dac.write_component = 0;
        break;
    case 0x3C9:
        machine.vga.regs.dac[machine.vga.regs.dac_write_index][machine.dac.write_component] = value & 0x3F;
        ++machine.vga.regs.dac_data_writes;
        if (++machine.dac.write_component == 3) {
            machine.dac.write_component = 0;
            ++machine.vga.regs.dac_write_index;
        }
        break;
    case 0x3CE:
        machine.vga.gc_index = value & 0x0F;
        break;
    case 0x3CF:
        if (machine.vga.gc_index == 4 || machine.vga.gc_index == 6) {
            planes_commit();
            machine.vga.regs.gc[machine.vga.gc_index] = value;
            planes_present();
        } else {
            machine.vga.regs.gc[machine.vga.gc_index] = value;
        }
        break;
    case 0x3D4:
        machine.vga.crtc_index = value & 0x1F;
        break;
    case 0x3D5:
        crtc_write(machine.vga.crtc_index, value);
        break;
    default:
        break;
    }
}

uint8_t vga_port_read(uint16_t port) {
    port = decoded_port(port);
    switch (port) {
    case 0x3C0:
        return machine.vga.regs.attr_index;
    case 0x3C1:
        return machine.vga.regs.attr[machine.vga.regs.attr_index & 0x1F];
    case 0x3C4:
        return machine.vga.seq_index;
    case 0x3C5:
        return machine.vga.regs.seq[machine.vga.seq_index];
    case 0x3C8:
        return machine.vga.regs.dac_write_index;
    case 0x3C9: {
        uint8_t value = machine.vga.regs.dac[machine.dac.read_index][machine.dac.read_component];
        if (++machine.dac.read_component == 3) {
            machine.dac.read_component = 0;
            ++machine.dac.read_index;
        }
        return value;
    }
    case 0x3CC:
        return machine.vga.regs.misc;
    case 0x3CE:
        return machine.vga.gc_index;
    case 0x3CF:
        return machine.vga.regs.gc[machine.vga.gc_index];
    case 0x3D4:
        return machine.vga.crtc_index;
    case 0x3D5:
        return machine.vga.regs.crtc[machine.vga.crtc_index];
    case 0x3DA:
        machine.vga.regs.attr_expect_index = true;
        return input_status1();
    default:
        return 0xFF;
    }
}

void vga_power_on(uint8_t start_mode) {
    mprotect(host.window, kWindowSize, PROT_READ | PROT_WRITE);
    machine.vga.window_open = kWindowSize;
    memset(host.window, 0, kWindowSize);
    machine.vga.regs.seq[4] = 0x02;  // as mode 3 leaves it: the power-on view is the chain-4 one
    planes_power_on();
    set_bios_mode(start_mode);
    machine.vga.regs.dac_data_writes = 0;
}

}  // namespace sim
