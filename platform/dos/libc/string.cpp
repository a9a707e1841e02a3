// Strings, characters and raw memory. The loops carry an attribute that keeps
// GCC from recognising them as memset/memcpy and calling those, which in the
// DOS build would be these very functions.
#include "mg_libc.h"

#if defined(__GNUC__) && !defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be excluded by name to reach the empty definition.
#define MG_NO_LOOP_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define MG_NO_LOOP_CALLS
#endif

extern "C" MG_NO_LOOP_CALLS size_t mg_strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The caller provides room for mg_strlen(source) + 1 bytes, since the terminator is copied before
// the loop tests it.
extern "C" MG_NO_LOOP_CALLS char* mg_strcpy(char* destination, const char* source) {
  char* d = destination;
  while ((*d++ = *source++) != '\0') {
  }
  return destination;
}

extern "C" int mg_strcmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  // Testing only *x for the end is enough: if b ends first, the bytes differ and the loop stops
  // there.
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  // Unsigned bytes put 0x80 and above after ASCII: 0xE9 against 'z' gives 233 - 122 = 111, not a
  // negative number.
  return static_cast<int>(*x) - static_cast<int>(*y);
}

extern "C" int mg_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

extern "C" int mg_tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

extern "C" MG_NO_LOOP_CALLS void* mg_memset(void* destination, int value, size_t size) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<unsigned char>(value);
  return destination;
}

// Copies upwards, so a destination overlapping the source from above would read bytes already
// overwritten; mg_memmove handles that case.
extern "C" MG_NO_LOOP_CALLS void* mg_memcpy(void* destination, const void* source, size_t size) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
  return destination;
}

extern "C" MG_NO_LOOP_CALLS void* mg_memmove(void* destination, const void* source, size_t size) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    for (size_t i = 0; i < size; ++i) d[i] = s[i];
  } else if (d > s) {
    // Moving "abc" up by one must write 'c' first, or 'a' would spread. Counting i from size down
    // to 1 keeps the unsigned index from wrapping below zero.
    for (size_t i = size; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

extern "C" int mg_memcmp(const void* a, const void* b, size_t size) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
