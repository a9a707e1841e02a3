// A protected-mode vector as the DPMI client's start-up keeps it to be put
// back (client_state.inc, SAVED_VECTOR_PUT) and its exits read it
// (code16/client_exit.cpp): 6 bytes, the offsets checked at build time
// against SV_* in host_defs.inc (build_checks/struct_offsets_check.cmake).
#pragma once

#include <stdint.h>

struct __attribute__((packed)) FoundVector {
    uint32_t offset;
    uint16_t selector;
};
