// The I/O ports: inb, outb and outw, traced, and routed to the device that
// answers each port.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <stdio.h>

namespace sim {
namespace {

// The caller's buffer must hold 8 bytes; the longest text, "0xffff", needs 7 with its terminator.
// Returning the buffer lets the call stand as a tracef argument.
const char* port_text(uint16_t port, char* buffer) {
    snprintf(buffer, 8, port < 0x100 ? "0x%02x" : "0x%x", port);
    return buffer;
}

// Which device answers which ports.
struct PortRange {
    uint16_t first, last;
    void (*write)(uint16_t port, uint8_t value);
    uint8_t (*read)(uint16_t port);
};

// The ranges do not overlap, so the order of the rows does not matter. Ports between them, such as
// 0x22 or 0x3BB, belong to no device.
const PortRange kPortRanges[] = {
    {0x20, 0x21, pic_port_write, pic_port_read},
    {0x40, 0x43, pit_port_write, pit_port_read},
    {0x60, 0x64, keyboard_port_write, keyboard_port_read},
    {0x3B4, 0x3BA, vga_port_write, vga_port_read},
    {0x3C0, 0x3DA, vga_port_write, vga_port_read},
};

// Null means that nothing answers: port_write then drops the byte and port_read gives 0xFF.
const PortRange* device_at(uint16_t port) {
    for (const PortRange& range : kPortRanges)
        if (port >= range.first && port <= range.last) return &range;
    return nullptr;
}

void port_write(uint16_t port, uint8_t value) {
    if (const PortRange* device = device_at(port)) device->write(port, value);
}

uint8_t port_read(uint16_t port) {
    const PortRange* device = device_at(port);
    return device ? device->read(port) : 0xFF;
}

}  // namespace
}  // namespace sim

using namespace sim;

extern "C" {

uint8_t inb(uint16_t port) {
    Busy busy;
    enter();
    // The read comes before the trace because the line shows the value read.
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
    // Low byte first: 0x0F02 to port 0x3C4 writes 0x02 there, then 0x0F to 0x3C5, so an index
    // lands before its data.
    port_write(port, uint8_t(value));
    port_write(uint16_t(port + 1), uint8_t(value >> 8));
    leave();
}

}  // extern "C"
