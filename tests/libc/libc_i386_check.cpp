// A 32-bit host program around the C library built with the DOS build's
// flags: compares it with the 32-bit host C library, so that the code paths
// only the i386 takes (DIVL in the big-integer division, doubles passed on
// the stack through the x87) are checked too. Exit status 0 when all agree.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mg_libc.h"

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;

uint64_t next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

unsigned long compared = 0, mismatches = 0;

void report(const char* what, const char* mine, const char* host) {
  if (++mismatches <= 10) printf("differ: %s: got \"%s\", want \"%s\"\n", what, mine, host);
}

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

template <typename T>
void check_format(const char* format, T value) {
  static char mine[2048], host[2048];
  int rm = mg_snprintf(mine, sizeof mine, format, value);
  int rh = snprintf(host, sizeof host, format, value);
  ++compared;
  if (rm != rh || strcmp(mine, host) != 0) report(format, mine, host);
}

double random_double() {
  uint64_t r = next();
  double d;
  if (r % 3 == 0) {
    uint64_t b = next();
    memcpy(&d, &b, sizeof d);
    return d;
  }
  static const double kScale[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e9};
  d = static_cast<double>(next() % 100000000000ull) / kScale[next() % 8];
  return r % 2 ? -d : d;
}

void check_text(const char* text) {
  char *em, *eh;
  double vm = mg_strtod(text, &em);
  double vh = strtod(text, &eh);
  ++compared;
  if (memcmp(&vm, &vh, sizeof vm) != 0 || em != eh) {
    char a[64], b[64];
    snprintf(a, sizeof a, "%a end %d", vm, static_cast<int>(em - text));
    snprintf(b, sizeof b, "%a end %d", vh, static_cast<int>(eh - text));
    report(text, a, b);
  }
}

}  // namespace

int main() {
  static const char* const kFloat[] = {"%0.0f", "%0.2f", "%8.2f", "%.17f", "%#.0f", "%+010.3f",
                                       "%f"};
  for (int i = 0; i < 150000; ++i) {
    double d = random_double();
    for (const char* f : kFloat) check_format(f, d);
  }
  unsigned long after_float = compared;
  static const char* const kLong[] = {"%lld", "%llu", "%llx", "%-22lld|", "%+.20lld", "%#llo"};
  static const char* const kInt[] = {"%d", "%u", "%x", "%ld", "%lu", "%08lX", "% 5i", "%c"};
  for (int i = 0; i < 100000; ++i) {
    uint64_t v = next() >> (next() % 64);
    for (const char* f : kLong) check_format(f, static_cast<long long>(v));
    for (const char* f : kInt) check_format(f, static_cast<int>(v));
  }
  unsigned long after_int = compared;
  for (int i = 0; i < 200000; ++i) {
    char text[128];
    int n = 0;
    if (next() % 3 == 0) text[n++] = '-';
    int digits = 1 + static_cast<int>(next() % 40);
    int point = static_cast<int>(next() % (digits + 2));
    for (int k = 0; k < digits; ++k) {
      if (k == point) text[n++] = '.';
      text[n++] = static_cast<char>('0' + next() % 10);
    }
    snprintf(text + n, sizeof text - n, "e%d%s", static_cast<int>(next() % 801) - 400,
             next() % 2 ? "" : "z");
    check_text(text);
  }
  printf("i386 build: %lu %%f conversions, %lu integer conversions and %lu decimal texts "
         "compared with the 32-bit host C library, %lu differ\n",
         after_float, after_int - after_float, compared - after_int, mismatches);
  return mismatches == 0 ? 0 : 1;
}
