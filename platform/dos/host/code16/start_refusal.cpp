// The start's refusal: the text by the loader's early_exit (loader_start.inc),
// which writes it on standard output and ends the program with status 1.
// 16-bit code, real or V86 mode, DS = the loader.
#include "platform/dos/host/code16/start_refusal.h"

void start_refusal(const char* text)
{
    unsigned n = 0;
    while (text[n]) ++n;
    // early_exit: DS:DX the text, CX its length; it does not return
    asm volatile("jmp early_exit" : : "d"(text), "c"(n));
    __builtin_unreachable();
}
