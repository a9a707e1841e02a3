// The refusal when the program's block cannot grow to its size: where DOS
// says how large the block could be (error 8), both amounts in bytes, the
// PSP included, with a comma between thousands. Ends the program
// (start_refusal). 16-bit code, real or V86 mode, SS = DS = ES = the loader.
#include "platform/dos/host/code16/start_refusal.h"
#include "platform/dos/host/text.h"

namespace {
const char kNoMemory[] = "\r\nMEMGAUGE: not enough conventional memory";
constexpr unsigned kDosNoMemory = 8;  // INT 21h's error: BX then holds the largest block
}  // namespace

// dos_error: INT 21h AH=4Ah's error (0: none given); largest_paras: BX with
// it; needed_paras: the program's size, PSP included.
extern "C" [[noreturn]] void memory_refusal(unsigned dos_error, unsigned largest_paras, unsigned needed_paras)
{
    char text[sizeof kNoMemory + 64];  // two amounts of up to 9 characters, the words, CR LF
    char* p = text_put(text, kNoMemory);
    if (dos_error == kDosNoMemory) {
        p = text_put(p, ": ");
        p = text_decimal(p, 16ul * largest_paras);
        p = text_put(p, " bytes free, ");
        p = text_decimal(p, 16ul * needed_paras);
        p = text_put(p, " bytes needed");
    }
    p = text_put(p, "\r\n");
    *p = 0;
    start_refusal(text);
}
