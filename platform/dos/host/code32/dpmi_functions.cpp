// The built-in host's INT 31h: the DPMI functions the program uses (0204h,
// 0205h, 0300h, 0100h, 0101h, 000Ah), over the caller's frame. Called by
// host_interrupt (host_interrupt.cpp) for vector 31h, and by TESTDPMI.COM
// for the functions it does not answer itself. 32-bit protected mode,
// CS = HOST_CODE32, SS = DS = ES = HOST_DATA32, IF = 0.
#include "platform/dos/host/host_frame.h"
#include "platform/dos/host/real_mode.h"
#include "platform/dos/host/code32/descriptors.h"

extern "C" {
extern uint32_t pm_sel[256];    // the protected-mode vectors (idt_dispatch.inc)
extern uint32_t pm_off[256];
extern uint32_t loader_base;
void dpmi_function(HostFrame* f);
}

namespace {

constexpr uint8_t kDosBlockMark = 0x10;    // descriptor byte 6, AVL: a block of 0100h
constexpr uint32_t kUnsupported = 0x8001;
constexpr uint32_t kNoDescriptor = 0x8011;
constexpr uint32_t kBadValue = 0x8021;
constexpr uint32_t kBadSelector = 0x8022;

// One result: carry clear, or set with the error code in AX.
void succeed(HostFrame* f)
{
    f->efl &= ~1u;
}

void fail(HostFrame* f, uint32_t code)
{
    set_low16(f->eax, code);
    f->efl |= 1;
}

// n bytes; no library memcpy in the host (ES = DS, DF = 0 as the stub sets)
void copy_bytes(void* to, const void* from, uint32_t n)
{
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

// INT 21h function `ax` in real mode on the host's stack, with BX = bx,
// ES = es and the caller's flags; true when DOS set carry.
bool dos_call(HostFrame* f, RealModeCall& r, uint32_t ax, uint32_t bx, uint32_t es)
{
    real_mode_start(r, ax);
    r.ebx = bx;
    r.es = uint16_t(es);
    real_mode_call(&r, 0x21, f->efl);
    return r.flags & 1;
}

constexpr uint32_t kDosAlloc = 0x4800;
constexpr uint32_t kDosFree = 0x4900;

void get_vector(HostFrame* f)
{
    uint32_t v = f->ebx & 0xFF;
    set_low16(f->ecx, pm_sel[v]);
    f->edx = pm_off[v];
    succeed(f);
}

void set_vector(HostFrame* f)
{
    const uint8_t* d = gdt_descriptor(f->ecx);
    if (!d || (d[5] & 0x18) != 0x18) return fail(f, kBadSelector);    // not a code segment
    uint32_t v = f->ebx & 0xFF;
    pm_sel[v] = f->ecx & 0xFFFF;
    pm_off[v] = f->edx;
    succeed(f);
}

// BL = the vector, CX = 0 (no stack words), ES:EDI = the caller's real-mode
// call structure: its registers down, the results back but SP and SS.
void simulate_int(HostFrame* f)
{
    if (f->ecx & 0xFFFF) return fail(f, kBadValue);
    const uint8_t* es = gdt_descriptor(f->es);
    if (!es) return fail(f, kBadSelector);
    uint8_t* theirs = reinterpret_cast<uint8_t*>(descriptor_base(es) + f->edi - loader_base);
    RealModeCall r;
    copy_bytes(&r, theirs, sizeof r);
    real_mode_call(&r, f->ebx & 0xFF, r.flags);
    copy_bytes(theirs, &r, __builtin_offsetof(RealModeCall, sp));
    succeed(f);
}

// BX = paragraphs -> AX = the block's segment, DX = a selector for it
// (byte granular, 32-bit, marked as a DOS block); BX = the largest block
// when DOS has none so large.
void alloc_dos(HostFrame* f)
{
    RealModeCall r;
    if (dos_call(f, r, kDosAlloc, f->ebx & 0xFFFF, 0)) {
        set_low16(f->ebx, r.ebx);
        return fail(f, r.eax);
    }
    uint32_t segment = r.eax & 0xFFFF;
    uint32_t selector;
    uint8_t* d = gdt_free_descriptor(&selector);
    if (!d) {
        dos_call(f, r, kDosFree, 0, segment);
        return fail(f, kNoDescriptor);
    }
    uint32_t base = segment << 4;
    uint32_t limit = (f->ebx & 0xFFFF) << 4;
    if (limit) limit--;
    d[0] = uint8_t(limit);
    d[1] = uint8_t(limit >> 8);
    d[2] = uint8_t(base);
    d[3] = uint8_t(base >> 8);
    d[4] = uint8_t(base >> 16);
    d[5] = 0x92;                                // present, data, writable
    d[6] = uint8_t(limit >> 16) | 0x40 | kDosBlockMark;
    d[7] = uint8_t(base >> 24);
    set_low16(f->eax, segment);
    set_low16(f->edx, selector);
    succeed(f);
}

// DX = a selector from 0100h: the block goes back to DOS and the selector
// is free again. Only descriptors 0100h made carry the mark, so no other
// selector can be handed to DOS.
void free_dos(HostFrame* f)
{
    uint8_t* d = gdt_descriptor(f->edx);
    if (!d || !(d[6] & kDosBlockMark)) return fail(f, kBadSelector);
    RealModeCall r;
    if (dos_call(f, r, kDosFree, 0, (descriptor_base(d) & 0x00FFFFFF) >> 4))
        return fail(f, r.eax);                  // 7 or 9
    for (int i = 0; i < 8; i++) d[i] = 0;
    succeed(f);
}

// BX = a selector -> AX = a data alias of it, at its privilege level
void alias(HostFrame* f)
{
    const uint8_t* d = gdt_descriptor(f->ebx);
    if (!d) return fail(f, kBadSelector);
    uint32_t selector;
    uint8_t* a = gdt_free_descriptor(&selector);
    if (!a) return fail(f, kNoDescriptor);
    for (int i = 0; i < 8; i++) a[i] = d[i];
    a[5] = (d[5] & 0x60) | 0x92;                // present, data, writable
    a[6] &= ~kDosBlockMark;                     // an alias is no DOS block
    set_low16(f->eax, selector);
    succeed(f);
}

}  // namespace

extern "C" void dpmi_function(HostFrame* f)
{
    switch (f->eax & 0xFFFF) {
    case 0x0204: return get_vector(f);
    case 0x0205: return set_vector(f);
    case 0x0300: return simulate_int(f);
    case 0x0100: return alloc_dos(f);
    case 0x0101: return free_dos(f);
    case 0x000A: return alias(f);
    default: return fail(f, kUnsupported);
    }
}
