// Interrupt entries. Each handler has its body in C++ (frame_timer_handler,
// keyboard_handler, stopwatch_isr); the platform supplies the entry that a
// vector holds: on DOS a small assembly stub that saves registers, loads the
// data selector, does the work or calls the body, and returns with IRETD; on
// the simulated PC a function that the interrupt delivery calls.
#pragma once

extern "C" {
void frame_timer_entry(void);
void keyboard_entry(void);
void stopwatch_entry(void);
}
