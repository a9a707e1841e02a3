// The built-in host's exit, once it is in real or V86 mode for good (from
// host_exit.inc): the process exit, or the fatal exit with its message in
// msg_buf, the 8259s and the timer put back already in protected mode.
// Entry: DS = ES = SS = the loader (the fault stack), IF = 0.
#include "platform/dos/host/exit.h"

extern "C" [[noreturn]] void host_exit()
{
    unhook_real_mode();
    pic_read_requests();
    enable_interrupts();
    if (exit_textmode) text_mode(false);
    leave(exit_status, msg_buf, exit_msg_len);
}
