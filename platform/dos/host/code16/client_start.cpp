// The start as the 32-bit client of a resident DPMI host, up to the jump
// into the program: the host's private data and its mode switch; the IRQs'
// vectors checked (0400h); flat code and data descriptors for the program
// (base 0, 4 GB, or less where the host refuses that limit); the image
// relocated; handlers for the exceptions (0203h) that end the program as
// the built-in host's fatal exit does; real-mode INT 23h and 24h at the
// neutral handlers (0201h); the program's INT 21h caught on its way to the
// host (0205h), and the PSP's terminate address at rm_terminated, so that
// every way out puts all of that back first (client_exit.inc,
// rm_terminate.inc). Each change is marked in the client's state as made.
//
// Entry (client_start.inc, dpmi_start): real or V86 mode, on the start
// stack, SS = DS = ES = the loader, DF = 0. dpmi_switch takes it into 16-bit
// protected mode on the same stack: the host's selectors for the loader's
// paragraph in CS, DS and SS.
#include "platform/dos/host/client_state.h"
#include "platform/dos/host/far.h"
#include "platform/dos/host/int_call.h"
#include "platform/dos/host/text.h"

extern "C" {
// client_start.inc
unsigned dpmi_switch(unsigned private_seg);
void client_relocate();
// memory_refusal.cpp: ends the start (no INT 21h error: the text without amounts)
[[noreturn]] void memory_refusal(unsigned dos_error, unsigned largest_paras, unsigned needed_paras);
}

namespace {

const char kCannot[] = "\r\nMEMGAUGE cannot start: the DPMI host ";

constexpr uint16_t kStandardPic = 0x0870;  // 0400h: DH the master's base, DL the slave's
constexpr uint16_t kExcNeeded = 0x7041;    // 0, 6, 12, 13, 14: a clean exit needs them (bit n: exception n)
constexpr uint16_t kExcLeft = 0x000A;      // 1 and 3: a debugger's
constexpr uint32_t kLowLimit = 0xAFFFF;    // the display window's end: the flat selectors' least limit

// What the last INT 31h call returned. Its DS and ES, 0 at first, then as
// the calls return them: ours, which each call so keeps (protected mode
// only: a real-mode segment there would fault).
IntRegs out_regs{IntRegs::Zeroed{}};

// INT 31h function fn with BX and CX (16-bit for every function used
// here), EDX as the last call left it; true when the host did it.
bool dpmi(uint16_t fn, uint16_t bx, uint16_t cx = 0)
{
    IntRegs* r = &out_regs;
    r->eax = fn;
    r->ebx = bx;
    r->ecx = cx;
    int_call(0x31, r);
    return !(r->flags & kCarryFlag);
}

// The same with EDX.
bool dpmi_dx(uint16_t fn, uint16_t bx, uint16_t cx, uint32_t edx)
{
    out_regs.edx = edx;
    return dpmi(fn, bx, cx);
}

// The vector the last 0202h/0204h call returned, kept in *v.
void save(FoundVector* v)
{
    v->offset = out_regs.edx;
    v->selector = uint16_t(out_regs.ecx);
}

// sel = a fresh descriptor, access = its access byte with the DPL: base 0,
// limit 4 GB, 32-bit, page granular. A host may refuse that limit (8025h):
// then the smallest one that covers what the program touches, byte
// granular: the display window and the BIOS data area below it, and the
// image with its stacks, which may lie above it in an upper memory block.
bool flat_descriptor(uint16_t sel, uint16_t access)
{
    if (!dpmi(0x0009, sel, 0xC000 | access) || !dpmi_dx(0x0007, sel, 0, 0)) return false;
    if (dpmi_dx(0x0008, sel, 0xFFFF, 0xFFFF)) return true;
    if (!dpmi(0x0009, sel, 0x4000 | access)) return false;
    uint32_t last = (uint32_t(uint16_t(image_seg + hdr_alloc_paras)) << 4) - 1;
    if (last < kLowLimit) last = kLowLimit;
    return dpmi_dx(0x0008, sel, uint16_t(last >> 16), last & 0xFFFF);
}

// Real-mode vector vec to loader_seg:handler, as found kept in *old.
void rm_vector_take(uint16_t vec, const char* handler, uint32_t* old)
{
    dpmi(0x0200, vec);
    *old = out_regs.ecx << 16 | uint16_t(out_regs.edx);
    dpmi_dx(0x0201, vec, loader_seg, uint32_t(handler));
}

// An 8259's base in hex, then after.
__attribute__((noinline)) char* base_text(char* p, unsigned base, const char* after)
{
    return text_put(text_hex(p, base, 2), after);
}

// Everything but the checks and the jump; false when the host refused
// something the run needs.
bool client_take()
{
    if (!dpmi(0x0000, 0, 2)) return false;
    const uint16_t code = uint16_t(out_regs.eax);
    dpmi(0x0003, 0);
    const uint16_t data = uint16_t(code + out_regs.eax);
    client_code_sel = code;
    client_data_sel = data;
    const uint16_t dpl = (dpmi_cs & 3) << 5;  // the client's privilege level
    if (!flat_descriptor(code, 0x9A | dpl) || !flat_descriptor(data, 0x92 | dpl)) return false;

    client_relocate();

    // what a fault's exit puts back: the IRQ vectors
    for (uint16_t i = 0; i < 16; i++) {
        dpmi(0x0204, client_irq_vectors[i]);
        save(&client_saved_irq[i]);
    }

    // the exceptions to our handlers: those a clean exit needs must be
    // taken, the others only where the host agrees
    const uint16_t count = uint16_t(uintptr_t(client_exception_count));
    for (uint16_t e = 0; e < count; e++) {
        if (kExcLeft >> e & 1) continue;
        if (dpmi(0x0202, e)) {
            save(&client_saved_exc[e]);
            if (dpmi_dx(0x0203, e, dpmi_cs,
                        uint32_t(client_exception_stubs) + e * unsigned(client_exception_stub_size))) {
                client_exc_taken |= uint16_t(1u << e);
                continue;
            }
        }
        if (kExcNeeded >> e & 1) return false;
    }

    // Ctrl-C and critical errors in real mode: harmless for the run
    rm_vector_take(0x23, rm_int23, &client_old_rm23);
    rm_vector_take(0x24, rm_int24, &client_old_rm24);
    client_rm_set = 1;

    // the program's exit passes us first
    dpmi(0x0204, 0x21);
    save(&client_old_pm21);
    if (!dpmi_dx(0x0205, 0x21, dpmi_cs, uint32_t(client_int21))) return false;
    client_pm21_set = 1;

    // should DOS end the process itself (an Abort, a real-mode INT 21h
    // AH=4Ch), the machine is put back first
    far_write32(client_data_sel, (uint32_t(psp_seg) << 4) + 0x0A,
                uint32_t(loader_seg) << 16 | uint16_t(uint32_t(rm_terminated)));
    rm_hooked = 1;
    return true;
}

}  // namespace

// 0: in protected mode, all set for the jump into the program. Otherwise
// the refusal's length, its text at out: still in real mode when dpmi_cs is
// 0, nothing changed; else in protected mode, the changes marked in the
// client's state.
extern "C" unsigned client_start(char* out)
{
    unsigned private_seg = 0;
    if (dpmi_private_paras) {
        IntRegs r;
        r.eax = 0x4800;
        r.ebx = dpmi_private_paras;
        int_call(0x21, &r);
        if (r.flags & kCarryFlag) memory_refusal(0, 0, 0);
        private_seg = uint16_t(r.eax);
    }
    // the text is written last: the relocation clears the buffer's BSS
    const char* why = "refused a 32-bit client\r\n";
    if (dpmi_switch(private_seg)) {
        // the IRQs' vectors as the host's virtual 8259s have them: the
        // program takes IRQ 0 and 1 on vectors 08h and 09h, so other bases
        // are refused, named; no answer: as the BIOS has them
        if (dpmi(0x0400, 0) && uint16_t(out_regs.edx) != kStandardPic) {
            char* p = text_put(text_put(out, kCannot), "has the IRQs at vectors ");
            p = base_text(p, out_regs.edx >> 8, "h and ");  // the master's, the slave's
            return unsigned(base_text(p, out_regs.edx, "h, not 08h and 70h\r\n") - out);
        }
        if (client_take()) return 0;
        why = "refused a descriptor or a handler\r\n";
    }
    return unsigned(text_put(text_put(out, kCannot), why) - out);
}
