// The end every exit shares: the message, INT 21h AH=4Ch; and the
// real-mode interrupts it makes, directly in real or V86 mode, or through
// the resident DPMI host when the exit runs as its client in 16-bit
// protected mode (client_exit.cpp sets exit_as_client).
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
    // the record is a real-mode call structure: the host's 0300h runs it,
    // DS and ES at the loader, on the host's stack (SS:SP 0), and writes
    // the results back into it
    r->ds = r->es = loader_seg;
    r->flags = 0x0202;
    r->sp = r->ss = 0;
    IntRegs call;
    call.eax = 0x0300;
    call.ebx = vector;
    call.ecx = 0;
    call.edi = uint32_t(r);
    int_call(0x31, &call);
    r->ds = r->es = 0;  // real-mode segments there: the current ones for the next call here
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
