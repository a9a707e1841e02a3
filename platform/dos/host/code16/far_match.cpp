// Whether a text lies outside the host's segment: an environment
// variable's name, a driver's device name. 16-bit code.
#include "platform/dos/host/code16/ways.h"
#include "platform/dos/host/far.h"

bool far_match(uint16_t seg, uint32_t off, const char* text)
{
    for (; *text; ++text, ++off)
        if (far_read8(seg, off) != uint8_t(*text)) return false;
    return true;
}
