// The start's refusal (start_refusal.cpp). 16-bit code, real or V86 mode,
// DS = the loader.
#pragma once

// The text (zero-terminated) on standard output, then the end of the
// program with status 1: the start's refusal, before anything has changed.
[[noreturn]] void start_refusal(const char* text);
