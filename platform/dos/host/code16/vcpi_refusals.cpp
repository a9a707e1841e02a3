// The VCPI server's refusals once the way is chosen: of its protected-mode
// interface (DE01, DE06) while the start prepares the paging, and of the
// switch up (DE0C). Each ends the start (start_refusal), the machine as
// found. 16-bit code, V86 mode, SS = DS = ES = the loader (the start stack).
#include "platform/dos/host/code16/start_refusal.h"

extern "C" [[noreturn]] void vcpi_interface_refused()
{
    start_refusal("\r\nMEMGAUGE cannot start: the VCPI server refused its protected-mode interface\r\n");
}

extern "C" [[noreturn]] void vcpi_switch_refused()
{
    start_refusal("\r\nMEMGAUGE cannot start: the VCPI server refused the switch to protected mode\r\n");
}
