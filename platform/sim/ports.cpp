// The I/O ports: inb, outb and outw, traced, and the decoding of each port
// to the PIC, PIT, keyboard controller and VGA registers.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <stdio.h>

namespace sim {
namespace {

const char* port_text(uint16_t port, char* buffer) {
    snprintf(buffer, 8, port < 0x100 ? "0x%02x" : "0x%x", port);
    return buffer;
}

void port_write(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x20:
        if ((value & 0x18) == 0x08) {  // OCW3
            if (value & 0x02) S.read_isr = (value & 0x01) != 0;
        } else if (!(value & 0x10)) {  // OCW2
            uint8_t command = value >> 5;
            if (command == 1) {  // non-specific EOI: the highest priority in service
                for (int line = 0; line < 8; ++line)
                    if (S.isr & (1u << line)) {
                        S.isr &= uint8_t(~(1u << line));
                        break;
                    }
            } else if (command == 3) {
                S.isr &= uint8_t(~(1u << (value & 7)));
            }
        }
        break;
    case 0x21:
        S.imr = value;
        break;
    case 0x40: {
        uint8_t access = (S.pit.control >> 4) & 3;
        if (access == 1) {
            pit_load(value);
        } else if (access == 2) {
            pit_load(uint32_t(value) << 8);
        } else if (S.pit_expect_low) {
            S.pit_low = value;
            S.pit_expect_low = false;
            S.pit.waiting_high = true;
        } else {
            S.pit_expect_low = true;
            pit_load(uint32_t(S.pit_low) | (uint32_t(value) << 8));
        }
        break;
    }
    case 0x43: {
        uint8_t channel = value >> 6;
        uint8_t access = (value >> 4) & 3;
        if (channel != 0 || access == 0) break;  // other channels and latches: not modelled
        S.pit.control = value;
        S.pit.mode = (value >> 1) & 7;
        if (S.pit.mode > 5) S.pit.mode -= 4;
        S.pit_running = false;  // stops until the new count is complete
        S.pit_expect_low = true;
        S.pit.waiting_high = false;
        break;
    }
    case 0x60:
        break;
    case 0x61:
        S.port61 = value;
        break;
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
        S.vga.seq[S.seq_index] = value;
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
        S.vga.gc[S.gc_index] = value;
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

uint8_t port_read(uint16_t port) {
    switch (port) {
    case 0x20:
        return S.read_isr ? S.isr : S.irr;
    case 0x21:
        return S.imr;
    case 0x60: {
        uint8_t value = S.kb_data;
        keyboard_take();
        return value;
    }
    case 0x61:
        return S.port61;
    case 0x64:
        return uint8_t(0x14 | (S.kb_full ? 1 : 0));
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

}  // namespace
}  // namespace sim

using namespace sim;

extern "C" {

uint8_t inb(uint16_t port) {
    Busy busy;
    enter();
    uint8_t value = port_read(port);
    char p[8];
    tracef("in %s 0x%02x", port_text(port, p), value);
    leave();
    return value;
}

void outb(uint16_t port, uint8_t value) {
    Busy busy;
    enter();
    char p[8];
    tracef("out %s 0x%02x", port_text(port, p), value);
    port_write(port, value);
    leave();
}

void outw(uint16_t port, uint16_t value) {
    Busy busy;
    enter();
    char p[8];
    tracef("outw %s 0x%04x", port_text(port, p), value);
    port_write(port, uint8_t(value));
    port_write(uint16_t(port + 1), uint8_t(value >> 8));
    leave();
}

}  // extern "C"
