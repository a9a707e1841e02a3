// MEMGAUGE_HOST, read from the program's DOS environment (its segment at
// PSP:2Ch, the strings NAME=value up to an empty one, at most 32 KB): the
// value in any case, trailing blanks not counted, names a way, or auto.
// 16-bit code, real or V86 mode, SS = DS = the loader.
#include "platform/dos/host/code16/ways.h"
#include "platform/dos/host/far.h"

namespace {
const char kBadHost[] = "\r\nMEMGAUGE_HOST must be auto, raw, vcpi or dpmi\r\n";
const char kVariable[] = "MEMGAUGE_HOST=";
constexpr uint16_t kEnvEnd = 0x7FF0;  // no variable starts here or later
constexpr unsigned kValueMax = 15;    // a longer value is refused

bool same(const char* a, const char* b)
{
    while (*a == *b && *a) ++a, ++b;
    return *a == *b;
}
}  // namespace

const Way* read_host_setting(uint16_t psp, const Way* ways, unsigned count)
{
    uint16_t env = far_read16(psp, 0x2C);
    if (!env) return nullptr;
    unsigned off = 0;
    for (;;) {
        if (off >= kEnvEnd || !far_read8(env, off)) return nullptr;  // the empty string ends them
        if (far_match(env, off, kVariable)) break;
        while (far_read8(env, off++) && off < kEnvEnd) {}  // past this string's zero
    }
    off += sizeof kVariable - 1;

    char value[kValueMax + 1];
    unsigned n = 0, kept = 0;  // kept: up to the last character not a blank
    for (char c; (c = char(far_read8(env, off++))) != 0;) {
        if (n == kValueMax) start_refusal(kBadHost);
        if (c >= 'A' && c <= 'Z') c = char(c | 0x20);
        value[n++] = c;
        if (c != ' ') kept = n;
    }
    value[kept] = 0;
    if (!kept || same(value, "auto")) return nullptr;
    for (; count; --count, ++ways)
        if (same(value, ways->name)) return ways;
    start_refusal(kBadHost);
}
