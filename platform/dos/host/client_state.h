// The DPMI client's state as the host's 16-bit C++ sees it: the variables
// of client_state.inc and host_state.inc, and the labels of the handlers
// the start-up installs (client_exit.inc, rm_hooks.inc, rm_terminate.inc).
// All are offsets in the loader's segment, defined in assembly.
#pragma once

#include <stdint.h>

#include "platform/dos/host/client_vector.h"

extern "C" {
// host_state.inc, loader.asm's header
extern uint16_t psp_seg, image_seg, loader_seg, hdr_alloc_paras;
extern uint8_t rm_hooked;

// client_state.inc
extern uint16_t dpmi_private_paras, dpmi_cs, client_code_sel, client_data_sel;
extern uint16_t client_exc_taken;  // bit n: exception n's handler is ours
extern uint32_t client_old_rm23, client_old_rm24;  // segment:offset
extern FoundVector client_old_pm21, client_saved_irq[16], client_saved_exc[15];
extern const uint8_t client_irq_vectors[16];
extern uint8_t client_rm_set, client_pm21_set;

// Handlers, by their offsets; the exceptions' stubs, one per exception
// below client_exception_count, client_exception_stub_size bytes apart
// (absolute symbols: the assembly's own counts).
extern const char client_exception_stubs[], client_int21[];
extern const char rm_int23[], rm_int24[], rm_terminated[];
extern const char client_exception_count[], client_exception_stub_size[];
}
