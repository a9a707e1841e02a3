// Kernels of the fault build (MEMGAUGE_FAULT.EXE), which the DOSBox suite
// runs to see the runtime's exception exit: the write kernels execute an
// invalid instruction halfway through their passes, while the stopwatch owns
// the timer and the display is in the mode under test. This file replaces
// app/kernels.cpp in that build only; the timing of these loops is of no
// interest, so they are plain C.
#include <stdint.h>
#include "app/kernels.h"
#include "app/settings.h"
#include "vorn/pc/pc.h"

namespace {

constexpr uint32_t fault_passes = 1024;
constexpr uint32_t fault_after_passes = fault_passes / 2;

void store_passes(volatile uint32_t* target, uint32_t words, uint32_t passes) {
    for (uint32_t pass = 0; pass < passes; pass++)
        for (uint32_t i = 0; i < words; i++) target[i] = 0;
}

void load_passes(volatile uint32_t* target, uint32_t words, uint32_t passes) {
    for (uint32_t pass = 0; pass < passes; pass++)
        for (uint32_t i = 0; i < words; i++) (void)target[i];
}

[[noreturn]] void invalid_opcode(void) {
    asm volatile("ud2");
    __builtin_unreachable();
}

volatile uint32_t* video(void) {
    return static_cast<volatile uint32_t*>(linear_address(0xA0000));
}

volatile uint32_t* buffer(void) {
    return reinterpret_cast<volatile uint32_t*>(RunResults.test_buffer);
}

}  // namespace

extern "C" {

void write_video_memory(void) {
    store_passes(video(), 65536 / 4, fault_after_passes);
    invalid_opcode();
}

void write_main_memory(void) {
    store_passes(buffer(), 65536 / 4, fault_after_passes);
    invalid_opcode();
}

void read_video_memory(void) { load_passes(video(), 16384 / 4, fault_passes); }

void read_main_memory(void) { load_passes(buffer(), 16384 / 4, fault_passes); }

}
