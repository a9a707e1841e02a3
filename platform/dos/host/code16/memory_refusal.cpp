// The refusal when the program's block cannot grow to its size: where DOS
// says how large the block could be, both amounts in bytes, the PSP
// included, with a comma between thousands.
#include "platform/dos/host/text.h"

namespace {
const char kNoMemory[] = "\r\nMEMGAUGE: not enough conventional memory";
}

extern "C" unsigned memory_refusal(char* out, unsigned free_paras, unsigned needed_paras)
{
    char* p = text_put(out, kNoMemory);
    if (free_paras != kParasUnknown) {
        p = text_put(p, ": ");
        p = text_decimal(p, 16ul * free_paras);
        p = text_put(p, " bytes free, ");
        p = text_decimal(p, 16ul * needed_paras);
        p = text_put(p, " bytes needed");
    }
    p = text_put(p, "\r\n");
    return unsigned(p - out);
}
