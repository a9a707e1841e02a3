// The VGA's display memory: four 64 KB planes behind the 64 KB window, as
// the sequencer's memory mode and map mask and the graphics controller's
// read map select address them. With chain-4 on (mode 13h, and in the sim
// also text modes and VBE modes) window byte A is plane A & 3 at offset
// A & ~3; with it off in a graphics mode (the unchained modes) byte A is
// offset A of every plane the map mask enables for a write, and of the plane
// the read map selects for a read.
//
// The program stores into the window directly, so the sim cannot see single
// stores. It brings window and planes together whenever the addressing
// changes (the registers above, a mode set) and when a test looks at the
// planes: bytes that differ from what the window last showed are the CPU's
// writes since then. A store of the very value the window already showed is
// therefore not seen; the other enabled planes keep their old byte there.
// The power-on contents are the same in all four planes, so that clearing
// dirty memory is always seen.
#include "platform/sim/sim_internal.h"

#include <string.h>

namespace sim {

namespace {

uint8_t* plane_ptr(int p) { return &machine.vga.planes[size_t(p) * kWindowSize]; }

bool planar_now() {
    bool chain4 = (machine.vga.regs.seq[4] & 0x08) != 0;
    bool graphics = (machine.vga.regs.gc[6] & 0x01) != 0;
    return !chain4 && graphics;
}

}  // namespace

void planes_power_on() {
    // Power-on garbage, alike in every plane, except where the chain-4
    // window reaches: that stays zero, as the sim's window always started.
    for (uint32_t o = 0; o < kWindowSize; ++o) {
        uint8_t v = (o & 3) ? uint8_t(((o * 2654435761u) >> 24) | 0x01) : 0;
        for (int p = 0; p < 4; ++p) plane_ptr(p)[o] = v;
    }
    memcpy(machine.vga.shown.data(), host.window, kWindowSize);
    machine.vga.view_planar = false;
}

void planes_commit() {
    uint32_t n = machine.vga.window_open;
    if (memcmp(host.window, machine.vga.shown.data(), n) == 0) return;
    uint8_t mask = machine.vga.regs.seq[2] & 0x0F;
    for (uint32_t a = 0; a < n; ++a) {
        uint8_t v = host.window[a];
        if (v == machine.vga.shown[a]) continue;
        if (!machine.vga.view_planar) {
            int p = int(a & 3);
            if (mask & (1u << p)) plane_ptr(p)[a & ~3u] = v;
        } else {
            for (int p = 0; p < 4; ++p)
                if (mask & (1u << p)) plane_ptr(p)[a] = v;
        }
    }
    memcpy(machine.vga.shown.data(), host.window, n);
}

void planes_present() {
    uint32_t n = machine.vga.window_open;
    machine.vga.view_planar = planar_now();
    if (machine.vga.view_planar) {
        memcpy(host.window, plane_ptr(machine.vga.regs.gc[4] & 3), n);
    } else {
        for (uint32_t a = 0; a < n; ++a) host.window[a] = plane_ptr(int(a & 3))[a & ~3u];
    }
    memcpy(machine.vga.shown.data(), host.window, n);
}

void planes_clear_chained() {
    // What the BIOS clears through the chain-4 window: a quarter of each plane.
    for (int p = 0; p < 4; ++p)
        for (uint32_t o = 0; o < kWindowSize; o += 4) plane_ptr(p)[o] = 0;
}

std::vector<uint8_t> vga_plane(int plane) {
    Busy busy;
    ensure_ready();
    planes_commit();
    const uint8_t* p = plane_ptr(plane & 3);
    return std::vector<uint8_t>(p, p + kWindowSize);
}

}  // namespace sim
