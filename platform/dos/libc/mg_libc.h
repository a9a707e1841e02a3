// The C library subset of the DOS runtime, under prefixed names so that the
// same code also builds for the host and can be compared there with the host
// C library. The DOS build gives the program the standard names through thin
// wrappers (std_names.cpp); the runtime itself uses the names below.
//
// Standard output goes through a small buffer and leaves through the writer
// the runtime gives libc_stdout_open (its INT 21h AH=40h writer).
// Text mode: every LF is written as CR LF. Each printf/puts/putchar call
// flushes before it returns, so text reaches the screen in program order even
// when the program changes video modes between calls.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

extern "C" {

// ---- standard output ----------------------------------------------------
// From now on standard output's bytes, already translated (CR LF), go to
// `writer`, which returns how many it took; nothing is buffered or lost yet.
// Before the first call, or with null, bytes flushed are dropped.
void libc_stdout_open(size_t (*writer)(const char* data, size_t size));
// Hands everything buffered to the writer. After a write the writer took only
// in part, every later byte is dropped. The process exit calls it.
void libc_flush(void);
// Flushes; then 1 when the writer took every byte handed to it since
// libc_stdout_open, 0 after a short write.
int libc_stdout_intact(void);
// Appends bytes to standard output (LF becomes CR LF); flushes only when the
// buffer fills.
void mg_stdout_write(const char* data, size_t size);
int mg_putchar(int c);
int mg_puts(const char* text);  // the text and a line feed
// Return the number of characters formatted (before LF -> CR LF).
int mg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int mg_vprintf(const char* format, va_list args);

// ---- formatted output into a buffer ---------------------------------------
// Conversions: d i u o x X c s p % f F; flags - + space 0 #; width and
// precision (digits or *); length h hh l ll z j t. %f is exact: the decimal
// expansion of the binary value, rounded half to even. Returns the length the
// whole text would have; writes at most size - 1 characters and a NUL.
int mg_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int mg_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

// ---- text to numbers --------------------------------------------------------
// Decimal form only: white space, sign, digits with at most one point,
// optional exponent. Correctly rounded (half to even) for any number of
// digits; overflow gives infinity, underflow subnormals or zero. No number
// gives 0.0 with *end = text. Hexadecimal and infinity/NaN words are not read
// ("0x1p3" reads as 0 ending at 'x', "inf" as no number).
double mg_strtod(const char* text, char** end);
// strtol: bases 0 and 2..36, clamped to LONG_MIN/LONG_MAX on overflow.
long mg_strtol(const char* text, char** end, int base);
int mg_atoi(const char* text);

// ---- strings and memory -----------------------------------------------------
size_t mg_strlen(const char* text);
char* mg_strcpy(char* destination, const char* source);
int mg_strcmp(const char* a, const char* b);
int mg_toupper(int c);  // ASCII only
int mg_tolower(int c);  // ASCII only
void* mg_memset(void* destination, int value, size_t size);
void* mg_memcpy(void* destination, const void* source, size_t size);
void* mg_memmove(void* destination, const void* source, size_t size);
int mg_memcmp(const void* a, const void* b, size_t size);

// ---- heap -------------------------------------------------------------------
// First fit over a static arena, neighbours merged on free. Blocks are
// 8-byte aligned. Null when no free block is large enough. free ignores null
// and pointers it did not hand out.
enum {
  MG_HEAP_SIZE = 16384,    // arena bytes
  MG_HEAP_OVERHEAD = 8     // header bytes per block
};
void* mg_malloc(size_t size);
void* mg_calloc(size_t count, size_t size);
void mg_free(void* block);
// From now on every allocation fails and the arena is never touched again
// (the DOS loader has lent it to its page tables).
void mg_heap_close(void);
extern unsigned char mg_heap_arena[MG_HEAP_SIZE];

}  // extern "C"
