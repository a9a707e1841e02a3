// The video BIOS (INT 10h): mode set and query, and VBE with the card
// profile of the configuration (controller and mode information, mode set,
// window control).
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <stdio.h>
#include <string.h>

namespace sim {
namespace {

const CardProfile& card() { return machine.video_bios.card; }

bool vbe_mode_listed(uint16_t mode) {
    for (uint16_t m : card().vbe_modes)
        if (m == mode) return true;
    return false;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void mode_geometry(uint16_t mode, uint16_t* w, uint16_t* h) {
    switch (mode) {
    case 0x100: *w = 640; *h = 400; break;
    case 0x103: *w = 800; *h = 600; break;
    case 0x105: *w = 1024; *h = 768; break;
    case 0x107: *w = 1280; *h = 1024; break;
    default: *w = 640; *h = 480; break;
    }
}

void set_ax(Regs& r, uint16_t ax) { r.eax = (r.eax & 0xFFFF0000u) | ax; }

}  // namespace

namespace {

// AX=1A00h, display combination: only the VGA's and MCGA's BIOS know it.
void display_combination(Regs& r) {
    uint16_t ax = uint16_t(r.eax);
    if (card().adapter == Adapter::vga) {
        set_ax(r, uint16_t((ax & 0xFF00) | 0x1A));
        r.ebx = (r.ebx & 0xFFFF0000u) | (machine.vga.regs.bios_mode == 0x07 ? 0x07 : 0x08);
    } else if (card().adapter == Adapter::mcga) {
        set_ax(r, uint16_t((ax & 0xFF00) | 0x1A));
        r.ebx = (r.ebx & 0xFFFF0000u) | 0x0C;
    }
}

// AH=0Fh: the current mode in AL, 80 columns in AH, page 0 in BH.
void get_video_mode(Regs& r) {
    set_ax(r, uint16_t(0x5000 | machine.vga.regs.bios_mode));
    r.ebx &= 0xFFFF00FFu;
}

// 4F00h: controller information, with the OEM string at +0xC0 and the mode
// list at +0x40 of the same buffer.
void vbe_controller_info(Regs& r, uint8_t* buffer) {
    if (buffer) {
        memcpy(buffer, "VESA", 4);
        put16(buffer + 4, card().vbe == Vbe::v12 ? 0x0102 : 0x0200);
        uint16_t off = uint16_t(r.edi);
        put16(buffer + 6, uint16_t(off + 0xC0));
        put16(buffer + 8, r.es);
        memset(buffer + 10, 0, 4);
        put16(buffer + 14, uint16_t(off + 0x40));
        put16(buffer + 16, r.es);
        put16(buffer + 18, card().vbe_memory_units);
        size_t n = 0;
        for (; n < card().vbe_modes.size() && n < 63; ++n)
            put16(buffer + 0x40 + 2 * n, card().vbe_modes[n]);
        put16(buffer + 0x40 + 2 * n, 0xFFFF);
        strcpy((char*)buffer + 0xC0, "VORN simulated VGA");
    }
    set_ax(r, 0x004F);
}

// 4F01h: mode information for CX, a packed-pixel 8-bit mode.
void vbe_mode_info(Regs& r, uint8_t* buffer) {
    uint16_t mode = uint16_t(r.ecx) & 0x3FFF;
    bool fails = !vbe_mode_listed(mode);
    for (uint16_t m : card().vbe_info_fail)
        if (m == mode) fails = true;
    if (fails) {
        set_ax(r, 0x014F);
        return;
    }
    if (buffer) {
        uint16_t w, h;
        mode_geometry(mode, &w, &h);
        memset(buffer, 0, 256);
        put16(buffer + 0, 0x001B);
        buffer[2] = card().window_a_attributes;
        buffer[3] = card().window_b_attributes;
        put16(buffer + 4, card().granularity_kb);
        put16(buffer + 6, 64);
        put16(buffer + 8, card().window_a_attributes ? 0xA000 : 0);
        put16(buffer + 10, card().window_b_attributes ? 0xA000 : 0);
        put16(buffer + 16, w);
        put16(buffer + 18, w);
        put16(buffer + 20, h);
        buffer[22] = 8;
        buffer[23] = 16;
        buffer[24] = 1;
        buffer[25] = 8;
        buffer[26] = 1;
        buffer[27] = 4;  // packed pixel
        buffer[29] = 0;
        buffer[30] = 1;
    }
    set_ax(r, 0x004F);
}

// 4F02h: set the mode in BX (bit 15: keep display memory).
void vbe_set_mode(Regs& r, uint8_t*) {
    uint16_t mode = uint16_t(r.ebx) & 0x3FFF;
    if (!vbe_mode_listed(mode)) {
        set_ax(r, 0x014F);
        return;
    }
    planes_commit();
    load_registers(kMode13);
    if (!(r.ebx & 0x8000)) planes_clear_chained();
    planes_present();
    load_default_palette();
    machine.vga.regs.bios_mode = uint8_t(mode);
    machine.vga.regs.vbe_mode = mode;
    set_ax(r, 0x004F);
}

// 4F05h: window control; BH 0 sets window BL to DX, BH 1 reads it into DX.
void vbe_window_control(Regs& r, uint8_t*) {
    uint8_t bh = uint8_t(r.ebx >> 8), bl = uint8_t(r.ebx);
    uint8_t attributes = bl == 0 ? card().window_a_attributes : card().window_b_attributes;
    if (bl > 1 || attributes == 0) {
        set_ax(r, 0x014F);
        return;
    }
    if (bh == 0) {
        uint64_t kb = uint64_t(uint16_t(r.edx)) * card().granularity_kb;
        if (kb >= uint64_t(card().vbe_memory_units) * 64) {
            set_ax(r, 0x014F);
            return;
        }
        machine.vga.regs.window_position[bl] = uint16_t(r.edx);
    } else if (bh == 1) {
        r.edx = (r.edx & 0xFFFF0000u) | machine.vga.regs.window_position[bl];
    } else {
        set_ax(r, 0x014F);
        return;
    }
    set_ax(r, 0x004F);
}

// The VBE functions by AL; any other fails with AX = 014Fh.
struct VbeFunction {
    uint8_t al;
    void (*call)(Regs& r, uint8_t* buffer);
};
const VbeFunction kVbeFunctions[] = {
    {0x00, vbe_controller_info},
    {0x01, vbe_mode_info},
    {0x02, vbe_set_mode},
    {0x05, vbe_window_control},
};

}  // namespace

// The card the configuration describes.
void video_bios_power_on(const Config& config) {
    CardProfile& card = machine.video_bios.card;
    card.adapter = config.adapter;
    card.vbe = config.vbe;
    card.vbe_modes = config.vbe_modes;
    card.vbe_info_fail = config.vbe_info_fail;
    card.granularity_kb = config.granularity_kb;
    card.window_a_attributes = config.window_a_attributes;
    card.window_b_attributes = config.window_b_attributes;
    card.vbe_memory_units = config.vbe_memory_units;
}

// One INT 10h. `buffer` is where ES:DI points, or null for a register-only call.
void video_bios(Regs& r, uint8_t* buffer) {
    uint16_t ax = uint16_t(r.eax);
    uint8_t ah = uint8_t(ax >> 8);
    if (ah == 0x00) {
        set_bios_mode(uint8_t(ax));
        return;
    }
    if (ax == 0x1A00) {
        display_combination(r);
        return;
    }
    if (ah == 0x0F) {
        get_video_mode(r);
        return;
    }
    if (ah != 0x4F || card().vbe == Vbe::none) return;  // no VBE: AX comes back as it went
    for (const VbeFunction& f : kVbeFunctions)
        if (f.al == uint8_t(ax)) {
            f.call(r, buffer);
            return;
        }
    set_ax(r, 0x014F);
}

namespace {

// The int10 trace line: the registers each function reads, and what it answers.
void trace_int10(const Regs& in, const Regs& out) {
    uint16_t ax = uint16_t(in.eax);
    char text[64];
    int n = snprintf(text, sizeof text, "ax=0x%04x", ax);
    if (ax == 0x4F02 || ax == 0x4F05) n += snprintf(text + n, sizeof text - n, " bx=0x%04x", uint16_t(in.ebx));
    if (ax == 0x4F01) n += snprintf(text + n, sizeof text - n, " cx=0x%04x", uint16_t(in.ecx));
    if (ax == 0x4F05) snprintf(text + n, sizeof text - n, " dx=0x%04x", uint16_t(in.edx));
    if (ax == 0x1A00)
        tracef("int10 %s -> ax=0x%04x bx=0x%04x", text, uint16_t(out.eax), uint16_t(out.ebx));
    else
        tracef("int10 %s -> ax=0x%04x", text, uint16_t(out.eax));
}

}  // namespace
}  // namespace sim

using namespace sim;

extern "C" {

void bios_int10(BiosRegs* regs) {
    Busy busy;
    enter();
    Regs r{regs->eax, regs->ebx, regs->ecx, regs->edx, 0, 0};
    Regs in = r;
    video_bios(r, nullptr);
    regs->eax = r.eax;
    regs->ebx = r.ebx;
    regs->ecx = r.ecx;
    regs->edx = r.edx;
    trace_int10(in, r);
    leave();
}

}  // extern "C"
