// The DPMI client's exits (from client_exit.inc): the program's INT 21h
// AH=4Ch, the start-up's refusals and the fatal exit, each putting back
// what the start-up (client_start.inc) changed, only what it changed, and
// leaving through the host.
//
// 16-bit protected mode, CS and DS the host's selectors for the loader, SS
// = DS on the fault stack, ES = DS, DF = 0.
#include "platform/dos/host/client_state.h"
#include "platform/dos/host/exit.h"

// client_exit.inc: fatal_text.inc's message in msg_buf
extern "C" unsigned client_fatal_text();

namespace {
// DPMI 0201h, 0203h or 0205h: a vector back to the far pointer saved at p
// (0201h: a real-mode offset and segment, 4 bytes; the others a
// FoundVector). 0201h reads DX alone of EDX.
void vector_put_back(unsigned function, unsigned vector, const uint8_t* p)
{
    IntRegs r;
    r.eax = function;
    r.ebx = vector;
    uint16_t cx;
    __builtin_memcpy(&r.edx, p, 4);
    __builtin_memcpy(&cx, p + (function == 0x0201 ? 2 : 4), 2);
    r.ecx = cx;
    int_call(0x31, &r);
}

void pm_vector_put_back(unsigned function, unsigned vector, const FoundVector& v)
{
    vector_put_back(function, vector, reinterpret_cast<const uint8_t*>(&v));
}

// What the start-up changed, back: the terminate address, the host's
// INT 21h, real-mode 23h and 24h, the exception handlers.
void client_put_back()
{
    exit_as_client = true;
    terminate_put_back(client_data_sel, psp_seg * 16ul);
    if (client_pm21_set) {
        client_pm21_set = 0;
        pm_vector_put_back(0x0205, 0x21, client_old_pm21);
    }
    if (client_rm_set) {
        client_rm_set = 0;
        vector_put_back(0x0201, 0x23, reinterpret_cast<const uint8_t*>(&client_old_rm23));
        vector_put_back(0x0201, 0x24, reinterpret_cast<const uint8_t*>(&client_old_rm24));
    }
    for (unsigned i = 0; i < sizeof client_saved_exc / sizeof client_saved_exc[0]; ++i) {
        unsigned bit = 1u << i;
        if (!(client_exc_taken & bit)) continue;
        client_exc_taken &= ~bit;
        pm_vector_put_back(0x0203, i, client_saved_exc[i]);
    }
}
}

// The program's exit (status, no message) or a refusal of the start-up
// (status 1 and its text in the loader's segment).
extern "C" [[noreturn]] void client_exit(uint8_t status, const char* msg, unsigned len)
{
    client_put_back();
    leave(status, msg, len);
}

// The program faulted (client_exception has the vector and where): the IRQ
// vectors as found, interrupts ended, masks and timer as found, the rest
// of the start-up's changes back, text mode, the message, status 255. A
// fault on the way out leaves at once, without a message.
extern "C" [[noreturn]] void client_fatal_exit()
{
    if (++fatal_count != 1) client_exit(255, msg_buf, 0);
    for (unsigned i = 0; i < sizeof client_irq_vectors; ++i) pm_vector_put_back(0x0205, client_irq_vectors[i], client_saved_irq[i]);
    pic_timer_put_back();
    enable_interrupts();
    client_put_back();
    text_mode(false);
    leave(255, msg_buf, client_fatal_text());
}
