// The end every exit shares: the message, INT 21h AH=4Ch; and the real-mode interrupts it makes, directly in real or V86
// mode, or through the resident DPMI host when the exit runs as its client
// in 16-bit protected mode (client_exit.cpp sets exit_as_client).
//
// DS = ES = SS based at the loader, DF = 0; the message in the loader's
// segment.
#include "platform/dos/host/exit.h"

bool exit_as_client;

void real_int(unsigned vector, IntRegs* r)
{
    if (!exit_as_client) {
        int_call(vector, r);
        return;
    }
    rm_regs.eax = r->eax;
    rm_regs.ebx = r->ebx;
    rm_regs.ecx = r->ecx;
    rm_regs.edx = r->edx;
    rm_regs.es = loader_seg;
    rm_regs.ds = loader_seg;
    rm_regs.flags = 0x0202;
    rm_regs.sp = 0;  // SS:SP 0: on the host's stack
    rm_regs.ss = 0;
    r->eax = 0x0300;  // the record again, now for the host
    r->ebx = vector;
    r->ecx = 0;
    r->edi = uint32_t(&rm_regs);
    int_call(0x31, r);
    r->eax = rm_regs.eax;
}

void leave(uint8_t status, const char* msg, unsigned len)
{
    IntRegs r;
    if (len) {
        r.eax = 0x4000;
        r.ebx = 1;
        r.ecx = len;
        r.edx = uint32_t(msg);
        real_int(0x21, &r);
    }
    r.eax = 0x4C00u | status;
    int_call(0x21, &r);
    __builtin_unreachable();
}
