// The machine as the program found it: what the start saves (the real-mode
// vectors the host takes over, the PSP's terminate address, the 8259s'
// masks) and each piece of its put-back, written once for every exit: the
// built-in host's (host_exit.cpp), the DPMI client's (client_exit.cpp) and
// DOS's own end of the process (rm_put_back).
//
// machine_save, rm_put_back: real or V86 mode, DS = ES = SS = the loader.
// pic_timer_put_back: any 16-bit mode of the host's (also the built-in
// host's 16-bit protected mode and the client's), DS based at the loader,
// IF = 0, the ports allowed.
#include "platform/dos/host/exit.h"
#include "platform/dos/host/far.h"
#include "platform/dos/host/io.h"

namespace {
// IRQ 0 and 1, Ctrl-C, critical errors: old_ivt's order (old_ivt_8 ..
// old_ivt_24 in host_state.inc)
const uint8_t kVectors[] = {0x08, 0x09, 0x23, 0x24};
static_assert(sizeof kVectors == sizeof old_ivt / sizeof old_ivt[0], "one saved dword a vector");
constexpr uint32_t kPspTerminate = 0x0A;

// The vectors' dwords in the interrupt table copied to old_ivt, or back.
void ivt_copy(bool back)
{
#pragma GCC unroll 1  // a loop, shared by the save and the put-back: smaller than both unrolled
    for (unsigned i = 0; i < sizeof kVectors; ++i) {
        uint32_t off = kVectors[i] * 4u;
        if (back)
            far_write32(0, off, old_ivt[i]);
        else
            old_ivt[i] = far_read32(0, off);
    }
}
}

// After the way's choice, on the start stack.
extern "C" void machine_save()
{
    ivt_copy(false);
    old_terminate = far_read32(psp_seg, kPspTerminate);
    pic_mask_master = inb(0x21);
    pic_mask_slave = inb(0xA1);
}

bool terminate_put_back(uint16_t seg, uint32_t off)
{
    if (!rm_hooked) return false;
    rm_hooked = 0;
    far_write32(seg, off + kPspTerminate, old_terminate);
    return true;
}

// As a DPMI host's client, 08h and 09h too go back as they were before
// that host took them for its client, should DOS end the process under it.
bool unhook_real_mode()
{
    if (!terminate_put_back(psp_seg, 0)) return false;
    ivt_copy(true);
    return true;
}

// Any interrupt in service ended, the masks as found, the timer at its
// standard rate.
extern "C" void pic_timer_put_back()
{
    outb(0xA0, 0x20);
    outb(0x20, 0x20);
    outb(0xA1, pic_mask_slave);
    outb(0x21, pic_mask_master);
    outb(0x43, 0x34);  // channel 0, mode 2, divisor 65536
    outb(0x40, 0);
    outb(0x40, 0);
}

// OCW3: the host's dispatch reads the in-service register (0Bh).
void pic_read_requests() { outb(0x20, 0x0A); }

void text_mode(bool keep_text)
{
    IntRegs r;
    r.eax = 0x0F00;
    if (keep_text) {
        real_int(0x10, &r);
        if ((uint8_t(r.eax) | 4) == 0x07) return;  // AL = the mode: 03h or 07h
    }
    r.eax = 0x0003;
    real_int(0x10, &r);
}

// DOS has ended the process itself (rm_terminate.inc), or the VCPI server
// refused a switch up: what the start changed in real mode back, then the
// 8259s, the timer and text mode; nothing when the start had not got that
// far. IF = 0 on entry, 1 on return.
extern "C" void rm_put_back()
{
    if (unhook_real_mode()) {
        pic_timer_put_back();
        pic_read_requests();
        enable_interrupts();
        text_mode(true);
    }
    enable_interrupts();
}
