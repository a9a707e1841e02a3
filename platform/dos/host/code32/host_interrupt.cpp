// The built-in host's default for protected-mode vectors, over the caller's
// frame: INT 31h to the DPMI functions, INT 21h AH=4Ch to the process exit,
// IRQs to their real-mode handlers, every other software interrupt (INT 10h,
// INT 21h) to real mode with the general registers both ways and the status
// flags back. Called by the stub host_frame_call (pm_defaults.inc):
// 32-bit protected mode, CS = HOST_CODE32, SS = DS = ES = HOST_DATA32,
// IF = 0, DF = 0.
#include <stddef.h>
#include "platform/dos/host/host_frame.h"
#include "platform/dos/host/real_mode.h"

extern "C" {
extern uint16_t loader_seg;                     // the loader's real-mode segment
void dpmi_function(HostFrame* f);               // dpmi_functions.cpp
[[noreturn]] void host_process_exit(uint32_t status);   // pm_defaults.inc
void host_interrupt(HostFrame* f);
}

// PUSHAD's order is the real-mode call structure's: the general registers
// cross as one block (the frame's ESP slot, which POPAD skips, meets the
// structure's reserved dword).
static_assert(offsetof(HostFrame, eax) - offsetof(HostFrame, edi) ==
              offsetof(RealModeCall, eax) - offsetof(RealModeCall, edi), "PUSHAD's order");
static_assert(offsetof(HostFrame, ebx) - offsetof(HostFrame, edi) ==
              offsetof(RealModeCall, ebx) - offsetof(RealModeCall, edi), "PUSHAD's order");

namespace {

constexpr uint32_t kStatusFlags = 0x08D5;       // OF SF ZF AF PF CF: what a software interrupt returns
constexpr uint32_t kGeneralBytes = 32;          // EDI to EAX

// 8-15 reach the default only as IRQs (the dispatch sends exceptions
// elsewhere), and 70h-77h are the slave 8259's
bool is_irq(uint32_t v)
{
    return v < 16 || (v >= 0x70 && v <= 0x77);
}

void copy_dwords(void* to, const void* from, uint32_t n)
{
    asm volatile("rep movsl" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

}  // namespace

void real_mode_start(RealModeCall& r, uint32_t eax)
{
    r.eax = eax;
    r.ds = r.es = r.fs = r.gs = loader_seg;
    r.sp = r.ss = 0;
}

extern "C" void host_interrupt(HostFrame* f)
{
    uint32_t v = f->vec;
    if (v == 0x31) return dpmi_function(f);
    if (v == 0x21 && (f->eax & 0xFF00) == 0x4C00) host_process_exit(f->eax & 0xFF);
    // an IRQ: the real-mode handler, the program's registers and flags
    // untouched
    bool irq = is_irq(v);
    RealModeCall r;
    copy_dwords(&r, &f->edi, kGeneralBytes / 4);
    real_mode_start(r, f->eax);
    real_mode_call(&r, v, irq ? 0 : f->efl);
    if (irq) return;
    copy_dwords(&f->edi, &r, kGeneralBytes / 4);
    f->efl = (f->efl & ~kStatusFlags) | (r.flags & kStatusFlags);
}
