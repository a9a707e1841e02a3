// The fatal exit's message, for the built-in host (host_fatal) and the DPMI
// client (client_fatal): "MEMGAUGE stopped: ", what happened and, for a
// processor exception, where; in msg_buf. Called by fatal_message
// (fatal_text.inc) through HOST_CODE32 or through the DPMI client's flat
// code selector (call_shared), whose base is not the loader's: so no
// absolute code address here (no switch, no function pointer); the texts
// are data, reached through DS. 32-bit code, DS = ES = SS based at the
// loader, DF = 0.
#include <stdint.h>
#include "platform/dos/host/text.h"

extern "C" {
extern uint32_t fatal_vector;   // 0-31 a processor exception, 32 the host's real-mode stack exhausted
extern uint32_t fatal_eip;
extern uint32_t fatal_cs;
extern char msg_buf[];
uint32_t fatal_text();
}

namespace {

// The exceptions' names, one after another; every vector past the last
// named one is the last text. A named one is followed by its number:
// "divide error (exception 0)".
const char kExceptionNames[] =
    "divide error\0"
    "debug exception\0"
    "non-maskable interrupt\0"
    "breakpoint\0"
    "overflow\0"
    "bound range exceeded\0"
    "invalid opcode\0"
    "coprocessor not available\0"
    "double fault\0"
    "coprocessor segment overrun\0"
    "invalid TSS\0"
    "segment not present\0"
    "stack fault\0"
    "general protection fault\0"
    "page fault\0"
    "reserved exception";
constexpr uint32_t kLastName = 15;

const char* exception_name(uint32_t vector)
{
    const char* s = kExceptionNames;
    for (uint32_t n = vector < kLastName ? vector : kLastName; n; n--) {
        while (*s) s++;
        s++;
    }
    return s;
}

// one copy of the digits' loop for both numbers
__attribute__((noinline)) char* hex(char* p, uint32_t v, int digits)
{
    return text_hex(p, v, digits);
}

}  // namespace

// Returns the message's length.
extern "C" uint32_t fatal_text()
{
    char* p = text_put(msg_buf, "\r\nMEMGAUGE stopped: ");
    if (fatal_vector < 32) {
        uint32_t v = fatal_vector;
        p = text_put(p, exception_name(v));
        if (v < kLastName) {
            p = text_put(p, " (exception ");
            if (v >= 10) {
                *p++ = '1';
                v -= 10;
            }
            *p++ = char('0' + v);
            *p++ = ')';
        }
        p = text_put(p, " at CS:EIP ");
        p = hex(p, fatal_cs, 4);
        *p++ = ':';
        p = hex(p, fatal_eip, 8);
    } else {
        p = text_put(p, "real-mode stack of the DPMI host exhausted by nested calls");
    }
    p = text_put(p, "\r\n");
    return uint32_t(p - msg_buf);
}
