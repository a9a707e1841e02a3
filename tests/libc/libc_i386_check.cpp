// A 32-bit host program around the C library built with the DOS build's
// flags: compares it with the 32-bit host C library, so that the code paths
// only the i386 takes (DIVL in the big-integer division, doubles passed on
// the stack) are checked too, and the double arithmetic the DOS build
// compiles into calls of the runtime's helpers with the host's hardware.
// Exit status 0 when all agree.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include "libc_i386_doubles.h"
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
  uint64_t vm = soft_strtod_bits(text, &em);
  uint64_t vh = host_strtod_bits(text, &eh);
  ++compared;
  if (vm != vh || em != eh) {
    char a[64], b[64];
    snprintf(a, sizeof a, "%016llx end %d", static_cast<unsigned long long>(vm),
             static_cast<int>(em - text));
    snprintf(b, sizeof b, "%016llx end %d", static_cast<unsigned long long>(vh),
             static_cast<int>(eh - text));
    report(text, a, b);
  }
}

bool is_nan(uint64_t b) { return (b & ~(1ull << 63)) > 0x7FF0000000000000ull; }

// With two NaN operands either may come back: the compiler is free to swap
// the operands of + and *. NaN-ness is compared then, the bits otherwise.
bool same_double(uint64_t mine, uint64_t host, bool both_nan) {
  return both_nan ? is_nan(mine) == is_nan(host) : mine == host;
}

// The DOS build's double operations (helper calls) against the hardware's.
void check_doubles(uint64_t a, uint64_t b) {
  DoubleResults m = soft_double_results(a, b), h = host_double_results(a, b);
  bool both_nan = is_nan(a) && is_nan(b);
  struct Result {
    const char* name;
    uint64_t mine, host;
    bool is_double;
  } results[] = {
      {"a + b", m.sum, h.sum, true},
      {"a - b", m.difference, h.difference, true},
      {"a * b", m.product, h.product, true},
      {"a / b", m.quotient, h.quotient, true},
      {"-a", m.negation, h.negation, false},
      {"relations", m.relations, h.relations, false},
      {"(int32_t)a", static_cast<uint32_t>(m.to_i32), static_cast<uint32_t>(h.to_i32), false},
      {"(uint32_t)a", m.to_u32, h.to_u32, false},
      {"(int64_t)a", static_cast<uint64_t>(m.to_i64), static_cast<uint64_t>(h.to_i64), false},
      {"(uint64_t)a", m.to_u64, h.to_u64, false},
      {"(double)(int32_t)b", m.from_i32, h.from_i32, false},
      {"(double)(uint32_t)b", m.from_u32, h.from_u32, false},
      {"(double)(int64_t)b", m.from_i64, h.from_i64, false},
      {"(double)(uint64_t)b", m.from_u64, h.from_u64, false},
  };
  ++compared;
  for (const Result& r : results) {
    if (same_double(r.mine, r.host, both_nan && r.is_double)) continue;
    char what[96], mine[24], host[24];
    snprintf(what, sizeof what, "%s for a = %016llx, b = %016llx", r.name,
             static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(r.mine));
    snprintf(host, sizeof host, "%016llx", static_cast<unsigned long long>(r.host));
    report(what, mine, host);
    return;
  }
}

// An operand for check_doubles: any bit pattern, a value of the ordinary
// range, or one of the special ones (zeros, a subnormal, infinities, NaNs).
uint64_t random_operand() {
  static const uint64_t kSpecial[] = {0, 1ull << 63, 1, 0x7FF0000000000000ull,
                                      0xFFF0000000000000ull, 0x7FF8000000000000ull,
                                      0x7FF0000000000001ull, 0x000FFFFFFFFFFFFFull};
  uint64_t r = next();
  if (r % 8 == 0) return kSpecial[next() % 8];
  if (r % 2 == 0) return next();
  double d = random_double();
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

}  // namespace

int main() {
  // Which way the test ran it (tests/i386_runner.cmake), and what the
  // processor looks like from here: the kernel's own machine natively,
  // qemu-i386's i686 under the emulator.
  const char* way = getenv("MEMGAUGE_I386_WAY");
  struct utsname machine;
  printf("run %s; uname -m: %s\n", way ? way : "by hand",
         uname(&machine) == 0 ? machine.machine : "?");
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
  unsigned long after_text = compared;
  for (int i = 0; i < 300000; ++i) {
    uint64_t a = random_operand();
    check_doubles(a, random_operand());
  }
  printf("i386 build: %lu %%f conversions, %lu integer conversions and %lu decimal texts "
         "compared with the 32-bit host C library, %lu operand pairs of double arithmetic "
         "with the hardware, %lu differ\n",
         after_float, after_int - after_float, after_text - after_int, compared - after_text,
         mismatches);
  return mismatches == 0 ? 0 : 1;
}
