// The host's far reads (platform/dos/host/far.h) over a simulated first
// megabyte, so that the host's 16-bit C++ that reads the PSP, the
// environment and the vectors runs in a host test. A test that compiles
// such a file puts this folder before the source tree on the include path.
#pragma once

#include <stdint.h>

// seg * 16 + off as the processor forms it in real mode, below 1 MB + 64 KB.
extern uint8_t far_test_memory[0x110000];
// Set by a read past the segment's 64 KB, which faults in real mode.
extern bool far_test_beyond_segment;

inline uint8_t far_read8(uint16_t seg, uint32_t off)
{
    if (off > 0xFFFF) {
        far_test_beyond_segment = true;
        return 0;
    }
    return far_test_memory[seg * 16u + off];
}

inline uint16_t far_read16(uint16_t seg, uint32_t off)
{
    return uint16_t(far_read8(seg, off) | far_read8(seg, off + 1) << 8);
}

inline uint32_t far_read32(uint16_t seg, uint32_t off)
{
    return far_read16(seg, off) | uint32_t(far_read16(seg, off + 2)) << 16;
}
