// Whether each way into protected mode is on offer, and the check of an
// offered VCPI server. 16-bit code, real or V86 mode, IF = 1, SS = DS = ES
// = the loader.
#include "platform/dos/host/code16/ways.h"
#include "platform/dos/host/far.h"
#include "platform/dos/host/int_call.h"

// The DPMI host's mode switch (offset, segment) and the size of its
// private data, for the client's start (client_start.inc)
extern "C" uint32_t dpmi_entry;
extern "C" uint16_t dpmi_private_paras;

namespace {
const char kVcpiMoved[] =
    "\r\nMEMGAUGE cannot start: the VCPI server has moved the IRQ vectors\r\n"
    "Start MEMGAUGE without the memory manager, or load a DPMI host first\r\n";
const char kVcpiSilent[] =
    "\r\nMEMGAUGE cannot start: the VCPI server does not say where the IRQ vectors are\r\n";
// The EMM driver's device names, with EMS and without (a memory manager
// loaded with NOEMS)
const char kEmmNames[][9] = {"EMMXXXX0", "EMMQXXX0"};
}  // namespace

// A DPMI host that takes 32-bit clients: INT 2Fh AX=1687h answers AX = 0
// with bit 0 of BX set; its entry in ES:DI, its private data's size in SI.
bool probe_dpmi(bool)
{
    IntRegs r;
    r.eax = 0x1687;
    int_call(0x2F, &r);
    if (uint16_t(r.eax) != 0 || !(r.ebx & 1)) return false;
    dpmi_entry = uint32_t(r.es) << 16 | uint16_t(r.edi);
    dpmi_private_paras = uint16_t(r.esi);
    return true;
}

// The raw switch: in real mode only (a memory manager's V86 mode forbids it).
bool probe_raw(bool in_v86)
{
    return !in_v86;
}

// A VCPI server, only looked for in V86 mode: the INT 67h vector set, one
// of the EMM driver's names at offset 0Ah of its segment, then DE00, which
// has the final word.
bool probe_vcpi(bool in_v86)
{
    if (!in_v86) return false;
    uint32_t vector = far_read32(0, 0x67 * 4);
    if (!vector) return false;
    unsigned name = 0;
    while (!far_match(uint16_t(vector >> 16), 0x0A, kEmmNames[name]))
        if (++name == sizeof kEmmNames / sizeof kEmmNames[0]) return false;
    IntRegs r;
    r.eax = 0xDE00;
    int_call(0x67, &r);
    return (r.eax & 0xFF00) == 0;
}

// The built-in host tells IRQs 0-7 from exceptions on vectors 08h-0Fh and
// IRQs 8-15 on 70h-77h: a VCPI server that has moved them is refused, and
// so is one that cannot say where they are (DE0A failing).
const char* check_vcpi_pic()
{
    IntRegs r;
    r.eax = 0xDE0A;
    int_call(0x67, &r);
    if (r.eax & 0xFF00) return kVcpiSilent;
    if (uint16_t(r.ebx) != 0x08 || uint16_t(r.ecx) != 0x70) return kVcpiMoved;
    return nullptr;
}
