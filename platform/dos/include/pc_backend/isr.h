// Interrupt entries on DOS: assembly stubs in their own sections (kept by
// the link only when a vector is set to them). The flat data selector is
// the one the start-up found (dos_data_selector, entry32.asm), never a
// constant: a DPMI host hands out its own.
#pragma once

#include <stdint.h>

#define PC_ENTRY_BEGIN_(entry)                                    \
    ".pushsection .text." #entry ",\"ax\",@progbits\n\t"           \
    ".globl " #entry "\n\t"                                        \
    ".type " #entry ", @function\n"                                \
    #entry ":\n\t"

#define PC_ENTRY_END_(entry)                                      \
    "iretl\n\t"                                                    \
    ".size " #entry ", . - " #entry "\n\t"                         \
    ".popsection\n"

#define PC_INTERRUPT_ENTRY(entry, body)                            \
    extern "C" void entry(void);                                   \
    extern "C" void body(void);                                    \
    asm(PC_ENTRY_BEGIN_(entry)                                     \
        "pushal\n\t"                                               \
        "pushl %ds\n\t"                                            \
        "pushl %es\n\t"                                            \
        "movw %cs:dos_data_selector, %ax\n\t"                      \
        "movw %ax, %ds\n\t"                                        \
        "movw %ax, %es\n\t"                                        \
        "cld\n\t"                                                  \
        "call " #body "\n\t"                                       \
        "popl %es\n\t"                                             \
        "popl %ds\n\t"                                             \
        "popal\n\t"                                                \
        PC_ENTRY_END_(entry))

// 0x20 on port 0x20: the master 8259's non-specific end of interrupt.
#define PC_COUNTING_ENTRY(entry, counter)                          \
    extern "C" void entry(void);                                   \
    extern "C" volatile uint32_t counter;                          \
    asm(PC_ENTRY_BEGIN_(entry)                                     \
        "pushl %eax\n\t"                                           \
        "pushl %ds\n\t"                                            \
        "movw %cs:dos_data_selector, %ax\n\t"                      \
        "movw %ax, %ds\n\t"                                        \
        "incl " #counter "\n\t"                                    \
        "movb $0x20, %al\n\t"                                      \
        "outb %al, $0x20\n\t"                                      \
        "popl %ds\n\t"                                             \
        "popl %eax\n\t"                                            \
        PC_ENTRY_END_(entry))
