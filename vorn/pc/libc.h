// The C library functions the program uses: formatted output to standard
// output and into a buffer, decimal text to double, string length and copy,
// ASCII upper-casing. The host build takes them from the host C library;
// the DOS build from its own subset (platform/dos/libc).
#pragma once

#include <stddef.h>
#include <stdarg.h>

#if defined(MEMGAUGE_DOS)
extern "C" {
int printf(const char* format, ...);
int snprintf(char* buffer, size_t size, const char* format, ...);
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
double strtod(const char* text, char** end);
size_t strlen(const char* text);
char* strcpy(char* destination, const char* source);
int toupper(int c);
}
#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#endif
