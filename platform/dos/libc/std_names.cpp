// The standard C names for the DOS build (not compiled for the host, where
// the host C library has them). Also memset, memcpy, memmove and memcmp,
// which g++ emits calls to on its own, and puts/putchar, which it may
// substitute for simple printf calls.
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "mg_libc.h"

extern "C" {

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = mg_vprintf(format, args);
  va_end(args);
  return n;
}

int vprintf(const char* format, va_list args) { return mg_vprintf(format, args); }

int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = mg_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  return mg_vsnprintf(buffer, size, format, args);
}

int putchar(int c) { return mg_putchar(c); }
int puts(const char* text) { return mg_puts(text); }

double strtod(const char* text, char** end) { return mg_strtod(text, end); }
long strtol(const char* text, char** end, int base) { return mg_strtol(text, end, base); }
int atoi(const char* text) { return mg_atoi(text); }

size_t strlen(const char* text) { return mg_strlen(text); }
char* strcpy(char* destination, const char* source) { return mg_strcpy(destination, source); }
int strcmp(const char* a, const char* b) { return mg_strcmp(a, b); }
int toupper(int c) { return mg_toupper(c); }
int tolower(int c) { return mg_tolower(c); }

void* memset(void* destination, int value, size_t size) {
  return mg_memset(destination, value, size);
}
void* memcpy(void* destination, const void* source, size_t size) {
  return mg_memcpy(destination, source, size);
}
void* memmove(void* destination, const void* source, size_t size) {
  return mg_memmove(destination, source, size);
}
int memcmp(const void* a, const void* b, size_t size) { return mg_memcmp(a, b, size); }

void* malloc(size_t size) { return mg_malloc(size); }
void* calloc(size_t count, size_t size) { return mg_calloc(count, size); }
void free(void* block) { mg_free(block); }

// No atexit list: the exit flushes standard output and leaves through the
// runtime's process exit (which flushes too, for exits that bypass this).
[[noreturn]] void exit(int status) {
  libc_flush();
  process_exit(status);
}

}  // extern "C"
