// The four transfer kernels: the workload under measurement. One inline
// assembly body serves both builds (x86-64 host, i386 DOS): the stored value,
// the running address and both counters live in registers, 64 doubleword
// accesses run in a straight line with an address step after each, and one
// decrement-and-branch closes each inner iteration and each pass. The asm
// makes no call and touches no memory but the target range (and, on the
// main-memory kernels, the cache flush at the start of every pass).
#include <stdint.h>
#include "app/kernels.h"
#include "app/settings.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/flush.h"

// One pass per turn of the outer loop; the running address restarts at the
// base every pass. `flush` is empty or PC_FLUSH_ASM, `access` the one
// 32-bit store or load.
#define KERNEL_ASM(flush, access)                     \
    "1:\n\t"                                          \
    flush                                             \
    "mov %[base], %[address]\n\t"                     \
    "mov %[iterations], %[inner]\n\t"                 \
    "2:\n\t"                                          \
    ".rept 64\n\t"                                    \
    access                                            \
    "add $4, %[address]\n\t"                          \
    ".endr\n\t"                                       \
    "dec %[inner]\n\t"                                \
    "jnz 2b\n\t"                                      \
    "dec %[passes]\n\t"                               \
    "jnz 1b\n\t"

#define STORE_ZERO "movl %[value], (%[address])\n\t"
#define LOAD_DISCARD "movl (%[address]), %[value]\n\t"

enum : uint32_t {
    kernel_passes = 1024,
    write_iterations = 256,  // 256 x 64 x 4 bytes = 64 KB per pass
    read_iterations = 64,    // 64 x 64 x 4 bytes = 16 KB per pass
};

// Always inlined, so that no build makes a call of them inside a kernel.
__attribute__((always_inline)) static inline uint8_t* main_target(void) {
    return RunResults.test_buffer;
}

__attribute__((always_inline)) static inline uint8_t* video_target(void) {
    return const_cast<uint8_t*>(static_cast<volatile uint8_t*>(linear_address(0xA0000)));
}

extern "C" {

void write_main_memory(void) {
    uint8_t* base = main_target();
    uint8_t* address;
    uint32_t inner;
    uint32_t passes = kernel_passes;
    uint32_t value = 0;
    asm volatile(KERNEL_ASM(PC_FLUSH_ASM, STORE_ZERO)
                 : [address] "=&r"(address), [inner] "=&r"(inner), [passes] "+r"(passes)
                 : [base] "r"(base), [value] "r"(value), [iterations] "r"(uint32_t(write_iterations))
                 : "memory", "cc");
}

void read_main_memory(void) {
    uint8_t* base = main_target();
    uint8_t* address;
    uint32_t inner;
    uint32_t passes = kernel_passes;
    uint32_t value;
    asm volatile(KERNEL_ASM(PC_FLUSH_ASM, LOAD_DISCARD)
                 : [address] "=&r"(address), [inner] "=&r"(inner), [passes] "+r"(passes),
                   [value] "=&r"(value)
                 : [base] "r"(base), [iterations] "r"(uint32_t(read_iterations))
                 : "memory", "cc");
}

void write_video_memory(void) {
    uint8_t* base = video_target();
    uint8_t* address;
    uint32_t inner;
    uint32_t passes = kernel_passes;
    uint32_t value = 0;
    asm volatile(KERNEL_ASM("", STORE_ZERO)
                 : [address] "=&r"(address), [inner] "=&r"(inner), [passes] "+r"(passes)
                 : [base] "r"(base), [value] "r"(value), [iterations] "r"(uint32_t(write_iterations))
                 : "memory", "cc");
}

void read_video_memory(void) {
    uint8_t* base = video_target();
    uint8_t* address;
    uint32_t inner;
    uint32_t passes = kernel_passes;
    uint32_t value;
    asm volatile(KERNEL_ASM("", LOAD_DISCARD)
                 : [address] "=&r"(address), [inner] "=&r"(inner), [passes] "+r"(passes),
                   [value] "=&r"(value)
                 : [base] "r"(base), [iterations] "r"(uint32_t(read_iterations))
                 : "memory", "cc");
}

}
