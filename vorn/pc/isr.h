// Interrupt entries: what a vector holds. The owner of a handler declares
// its entry in its own file, at namespace scope, with one of
//
//   PC_INTERRUPT_ENTRY(entry, body)     entry runs extern "C" void body(void)
//       with every register the compiled code may change saved, flat DS
//       and ES, the direction flag clear; body ends the interrupt itself.
//   PC_COUNTING_ENTRY(entry, counter)   entry adds one to extern "C"
//       volatile uint32_t counter in one read-modify-write instruction and
//       ends the interrupt: one general register and DS saved, nothing else.
//
// and installs isr_offset(entry) (pc.h) on the vector. Each backend gives
// the expansion in its own include folder: on DOS a small assembly stub
// ending in IRETD, on the simulated PC a function its interrupt delivery
// calls.
#pragma once

#include <stdint.h>
#include <pc_backend/isr.h>
