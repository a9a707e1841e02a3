// The interrupt entries of the simulated PC: plain functions that the
// interrupt delivery calls, each running the handler's C++ body. (On DOS the
// same names are assembly stubs ending in IRETD.)
#include "vorn/pc/isr.h"
#include "app/stopwatch.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"

extern "C" {
void frame_timer_entry(void) { frame_timer_handler(); }
void keyboard_entry(void) { keyboard_handler(); }
void stopwatch_entry(void) { stopwatch_isr(); }
}
