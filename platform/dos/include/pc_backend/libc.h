// The C library on DOS: the runtime's own subset (platform/dos/libc).
#pragma once

#include <stddef.h>
#include <stdarg.h>

extern "C" {
int printf(const char* format, ...);
int snprintf(char* buffer, size_t size, const char* format, ...);
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
double strtod(const char* text, char** end);
size_t strlen(const char* text);
char* strcpy(char* destination, const char* source);
int toupper(int c);
}
