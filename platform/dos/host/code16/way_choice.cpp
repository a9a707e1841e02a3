// The way into protected mode, chosen at the start in the order of the
// table: a resident DPMI host that takes 32-bit clients; in real mode, the
// raw switch; in V86 mode, a VCPI server. MEMGAUGE_HOST (host_setting.cpp)
// forces one; a way not on offer, or refused by its check, ends the program
// with its refusal before anything on the machine has changed.
//
// choose_way: called from the loader's start (loader_start.inc), which goes
// on to the way's own start. 16-bit code, real or V86 mode, a 386 known,
// IF = 1; on the start stack, SS = DS = ES = the loader, DF = 0.
#include "platform/dos/host/code16/ways.h"
#include "platform/dos/host_way.h"

namespace {
const char kNoDpmi[] = "\r\nMEMGAUGE_HOST=dpmi: there is no 32-bit DPMI host\r\n";
const char kNoRaw[] = "\r\nMEMGAUGE_HOST=raw: the processor is in virtual 8086 mode\r\n";
const char kNoVcpi[] = "\r\nMEMGAUGE_HOST=vcpi: there is no VCPI server\r\n";
const char kNoWay[] =
    "\r\nMEMGAUGE cannot start: the processor is in virtual 8086 mode\r\n"
    "and there is neither a VCPI server nor a 32-bit DPMI host\r\n";

const Way kWays[] = {
    {"dpmi", dos_way_dpmi, probe_dpmi, kNoDpmi, nullptr},
    {"raw", dos_way_raw, probe_raw, kNoRaw, nullptr},
    {"vcpi", dos_way_vcpi, probe_vcpi, kNoVcpi, check_vcpi_pic},
};
constexpr unsigned kCount = sizeof kWays / sizeof kWays[0];
}  // namespace

// The way on offer and accepted (WAY_*), for the program whose PSP is at
// psp; returns only then.
extern "C" unsigned choose_way(uint16_t psp, bool in_v86)
{
    const Way* asked = read_host_setting(psp, kWays, kCount);
    const Way* way = asked ? asked : kWays;
    while (!way->probe(in_v86)) {
        if (asked) start_refusal(asked->refusal);
        if (++way == kWays + kCount) start_refusal(kNoWay);
    }
    if (way->check)
        if (const char* refusal = way->check()) start_refusal(refusal);
    return way->way;
}
