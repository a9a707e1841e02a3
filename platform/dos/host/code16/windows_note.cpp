// Windows in enhanced mode (INT 2Fh AX=1600h: AL neither 00h nor 80h)
// virtualises the timer: one line on standard error, so that a redirected
// report stays as it is; then the run as anywhere else.
#include "platform/dos/host/int_call.h"

namespace {
const char kWindows[] = "MEMGAUGE: Windows virtualises the timer here; the figures may be off\r\n";
}

extern "C" void windows_note()
{
    IntRegs r;
    r.eax = 0x1600;
    int_call(0x2F, &r);
    if ((r.eax & 0x7F) == 0) return;
    r.eax = 0x4000;
    r.ebx = 2;
    r.ecx = sizeof kWindows - 1;
    r.edx = uint32_t(kWindows);
    int_call(0x21, &r);
}
