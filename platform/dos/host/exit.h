// The machine as the program found it, and the exits that put it back
// (code16/found_state.cpp, leave.cpp, host_exit.cpp, client_exit.cpp): the
// loader's state they share with the assembly (host_state.inc,
// client_state.inc, loader.asm's BSS) and the pieces each exit calls.
#pragma once

#include <stdint.h>

#include "platform/dos/host/int_call.h"

extern "C" {
// what the start found: the real-mode vectors 08h, 09h, 23h, 24h (in that
// order), the PSP's terminate address, the 8259s' masks
extern uint32_t old_ivt[4];
extern uint32_t old_terminate;
extern uint8_t pic_mask_master, pic_mask_slave;
// set once the start has pointed the PSP's terminate address at
// rm_terminated (and the built-in host its vectors at its hooks)
extern uint8_t rm_hooked;
extern uint16_t psp_seg, loader_seg;
extern uint8_t exit_status, exit_textmode, fatal_count;
extern uint16_t exit_msg_len;
extern char msg_buf[];
}

// Real or V86 mode: the real-mode vectors and the terminate address back,
// where the start had changed them (then true); from then on they count
// as put back.
bool unhook_real_mode();
// The terminate address back through seg:off (the PSP's dword at 0Ah);
// false when the start had not changed it.
bool terminate_put_back(uint16_t seg, uint32_t off);
// The master 8259's plain read back to its request register.
void pic_read_requests();
// Text mode 03h; with keep_text not where the display is in text mode
// already (03h or 07h), so that what it shows stays.
void text_mode(bool keep_text);
extern "C" void pic_timer_put_back();

// One real-mode software interrupt, its general registers in and out
// (EAX-EDX), DS and ES at the loader: directly, or through the resident
// DPMI host (0300h) once exit_as_client is set.
void real_int(unsigned vector, IntRegs* r);
extern bool exit_as_client;
// The end of every exit: len bytes of msg on standard output, then INT 21h
// AH=4Ch with status.
[[noreturn]] void leave(uint8_t status, const char* msg, unsigned len);

inline void enable_interrupts() { asm volatile("sti" ::: "memory"); }
