// Interrupt entries on the simulated PC: plain functions, which the
// interrupt delivery calls when a vector holds their offset (the processor
// state an IRET restores is not modelled). Each declared entry is given its
// offset (isr_offset) as the binary starts, so that it is the same in every
// process of it, a run forked by a test included, whatever order the
// vectors are set in.
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

#define PC_ENTRY_REGISTER_(entry)                                  \
    [[maybe_unused]] static const uint32_t entry##_offset_ = isr_offset(entry); \
    extern "C" void entry(void)

#define PC_INTERRUPT_ENTRY(entry, body)                            \
    extern "C" void body(void);                                    \
    extern "C" void entry(void) { body(); }                        \
    PC_ENTRY_REGISTER_(entry)

// The same single increment the DOS stub makes, then the end of interrupt
// (0x20 on port 0x20, the master 8259's non-specific EOI).
#define PC_COUNTING_ENTRY(entry, counter)                          \
    extern "C" volatile uint32_t counter;                          \
    extern "C" void entry(void) {                                  \
        asm volatile("incl %0" : "+m"(*const_cast<uint32_t*>(&counter)) : : "cc"); \
        outb(0x20, 0x20);                                          \
    }                                                              \
    PC_ENTRY_REGISTER_(entry)
