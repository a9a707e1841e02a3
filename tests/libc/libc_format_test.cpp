// The DOS C library's formatted output against the host C library: the same
// format and arguments must give the same bytes and the same return value.
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mg_f64.h"
#include "mg_libc.h"

namespace {

// Counts comparisons and keeps the first few differences for the report.
struct Tally {
  size_t compared = 0;
  size_t mismatches = 0;
  std::string examples;

  // The format attribute counts the implicit this as argument 1, so the format is argument 3 and
  // the values start at 4.
  void check(const char* what, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    // The longest output in these tests, a 309-digit integer part with about 1200 decimals, fits
    // in 4096 bytes, so strcmp sees whole texts and not truncated ones.
    static char mine[4096], host[4096];
    va_list a, b;
    va_start(a, format);
    // Each vsnprintf consumes its argument list, so the host needs a copy taken before the first
    // call reads from it.
    va_copy(b, a);
    int rm = mg_vsnprintf(mine, sizeof mine, format, a);
    int rh = vsnprintf(host, sizeof host, format, b);
    va_end(b);
    va_end(a);
    ++compared;
    if (rm != rh || strcmp(mine, host) != 0) {
      // Every difference is counted, but only the first ten add text, which keeps a badly failing
      // run readable.
      if (++mismatches <= 10) {
        examples += std::string(what) + " \"" + format + "\": got \"" + mine + "\" (" +
                    std::to_string(rm) + "), want \"" + host + "\" (" + std::to_string(rh) + ")\n";
      }
    }
  }
  void report(const char* name) const {
    printf("[ libc ] %s: %zu formatted values compared with the host C library, %zu differ\n", name,
           compared, mismatches);
    EXPECT_EQ(mismatches, 0u) << examples;
  }
};

// Hexadecimal floating point names a finite double exactly, where a rounded decimal could fit
// several neighbours. A NaN's payload does not show in it.
std::string bits_text(double d) {
  char t[64];
  snprintf(t, sizeof t, "%a", d);
  return t;
}

// Values the report and the rounding rules make interesting: halves at
// every decimal place, the extremes, subnormals, signed zeros, non-finite.
std::vector<double> special_values() {
  // Some of these are exact binary ties and some only look like ties. 0.125 is exact, so %.2f
  // rounds to even and gives 0.12, while 1.005 is stored slightly below its decimal text and gives
  // 1.00.
  std::vector<double> v = {0.0,     -0.0,     0.5,      1.5,       2.5,     -2.5,     0.125,
                           0.375,   0.005,    0.015,    0.025,     1.005,   2.675,    0.045,
                           9.995,   99.995,   999.995,  0.05,      0.25,    1e22,     1e23,
                           -1e22,   DBL_MAX,  -DBL_MAX, DBL_MIN,   -DBL_MIN, DBL_EPSILON,
                           4.9e-324, -4.9e-324, 2.2250738585072009e-308, 1e308,  1e-308,
                           INFINITY, -INFINITY, NAN,    -NAN,      9.5,     10.5,     0.95,
                           0.995,   999999.5, 4503599627370495.5, 9007199254740993.0, 1e15,
                           123456789.125, 70.0, 1024.0 / 70.0, 65536.0 / 14.2853};
  // The exponents run from the least subnormal to the top binade. At the ends the results change
  // kind: 3 * 2^1023 overflows to infinity, and 1.5 * 2^-1074 rounds to 2^-1073.
  for (int e = -1074; e <= 1023; ++e) {
    v.push_back(ldexp(1.0, e));
    v.push_back(ldexp(1.0, e) * 3);
    v.push_back(-ldexp(1.5, e));
  }
  // Up to 1e15 the sum p + 0.5 is exact and so a tie for %0.0f; from 1e16 on the spacing of
  // doubles is 2 and the half is lost.
  for (double p = 1; p < 1e300; p *= 10) {
    v.push_back(p);
    v.push_back(1 / p);
    v.push_back(p + 0.5);
  }
  return v;
}

// Random doubles over every magnitude: raw bit patterns (all exponents,
// subnormals, NaN payloads), decimal-looking values k / 10^j near the
// rounding points of few-decimal formats, exact binary halves, and values
// in the range the benchmark's report produces.
double random_value(std::mt19937_64& rng) {
  static const double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
  uint64_t r = rng();
  // Cases 0 and 1 share a body, so two fifths of the values are raw bit patterns.
  switch (r % 5) {
    case 0:
    case 1:
      return mg_f64_from_bits(rng());
    case 2: {
      // For example k = 12345 over 10^3 gives 12.345, the double nearest to a tie at two decimals.
      // The sign comes from bit 8 of r, so no further draw is needed.
      uint64_t k = rng() % 10000000000ull;
      double v = static_cast<double>(k) / kPow10[rng() % 12];
      return (r >> 8) & 1 ? -v : v;
    }
    case 3: {
      // m / 2^s: exact halves, quarters, ... of numbers of every size.
      double m = static_cast<double>(rng() >> (11 + rng() % 50));
      // m has at most 53 bits and the exponent stays within -60 to 19, so the scaling is exact.
      // With m = 5 and exponent -1 the value is 2.5, a true tie that %0.0f takes to 2.
      return ldexp(m, static_cast<int>(rng() % 80) - 60);
    }
    default: {
      // A fraction in [0, 1) with 53 random bits, scaled by 2^-30 to 2^59.
      double m = static_cast<double>(rng() >> 11) / 9007199254740992.0;
      return ldexp(m, static_cast<int>(rng() % 90) - 30);
    }
  }
}

TEST(LibcFormat, ProgramConversionsMatchHostOnAMillionDoubles) {
  // The fixed seed repeats the same values on each run, so a reported difference can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  Tally tally;
  std::vector<double> values = special_values();
  for (double v : values) {
    tally.check("special", "%0.0f", v);
    tally.check("special", "%0.2f", v);
    tally.check("special", "%8.2f", v);
  }
  for (int i = 0; i < 1000000; ++i) {
    double v = random_value(rng);
    std::string what = bits_text(v);
    tally.check(what.c_str(), "%0.0f", v);
    tally.check(what.c_str(), "%0.2f", v);
    tally.check(what.c_str(), "%8.2f", v);
  }
  tally.report("%0.0f %0.2f %8.2f");
}

TEST(LibcFormat, OtherFixedConversionsMatchHost) {
  // The trailing bar makes the padding of left-justified fields visible in a report. Several
  // entries combine flags where one overrides another, such as - over 0 and + over space.
  static const char* const kFormats[] = {
      "%f",     "%.0f",   "%.1f",     "%.3f",   "%.10f",   "%.17f",   "%20.5f",   "%-12.3f|",
      "%+.2f",  "% .2f",  "%010.3f",  "%#.0f",  "%F",      "%+08.0f", "%- 10.1f|", "%#12.0f",
      "%.25f",  "%5.f",   "%-+#9.0f|", "%.40f"};
  std::mt19937_64 rng(77);
  Tally tally;
  for (double v : special_values()) {
    for (const char* f : kFormats) tally.check(bits_text(v).c_str(), f, v);
  }
  for (int i = 0; i < 200000; ++i) {
    double v = random_value(rng);
    std::string what = bits_text(v);
    for (const char* f : kFormats) tally.check(what.c_str(), f, v);
  }
  tally.report("spread of %f conversions");
}

TEST(LibcFormat, FullExpansionsMatchHost) {
  // Precision beyond the exact expansion (up to 1074 fraction digits for
  // the least subnormal) and star width and precision.
  std::mt19937_64 rng(5);
  Tally tally;
  for (int i = 0; i < 20000; ++i) {
    double v = random_value(rng);
    int precision = static_cast<int>(rng() % 1200);
    // A negative star width means the - flag with the absolute value as width, so both
    // justifications occur here.
    int width = static_cast<int>(rng() % 40) - 20;
    tally.check(bits_text(v).c_str(), "%*.*f", width, precision, v);
  }
  // 2^-1074 has exactly 1074 fraction digits, so the first call ends on its last digit and the
  // next must append 26 zeros.
  tally.check("least subnormal", "%.1074f", 4.9e-324);
  tally.check("least subnormal", "%.1100f", -4.9e-324);
  tally.check("largest", "%.30f", DBL_MAX);
  // A negative star precision counts as none given, so the default of six applies and the text is
  // 2.500000.
  tally.check("negative precision", "%.*f", -3, 2.5);
  tally.report("long %f expansions");
}

// Integers, characters, text and '%' with random flags, widths, precisions
// and lengths. Each case builds its format text and passes the matching
// argument type to both sides.
TEST(LibcFormat, IntegerTextAndCharacterConversionsMatchHost) {
  std::mt19937_64 rng(99);
  Tally tally;
  static const char* const kTexts[] = {"", "a", "MEMGAUGE", "main", "video", "-v107",
                                       "a somewhat longer argument text"};
  for (int i = 0; i < 300000; ++i) {
    // The brackets show where padding begins and ends.
    std::string f = "[%";
    static const char kFlags[] = "-+ 0#";
    for (int k = 0; k < 5; ++k) {
      if (rng() % 4 == 0) f += kFlags[k];
    }
    bool star_width = false, star_precision = false;
    int width = static_cast<int>(rng() % 50) - 25, precision = static_cast<int>(rng() % 30) - 5;
    switch (rng() % 3) {
      case 0: break;
      // A drawn 0 is not a width: directly after the % or the flags it reads as the 0 flag.
      case 1: f += std::to_string(rng() % 25); break;
      default: f += '*'; star_width = true; break;
    }
    switch (rng() % 4) {
      case 0: break;
      case 1: f += '.'; break;
      case 2: f += '.' + std::to_string(rng() % 25); break;
      default: f += ".*"; star_precision = true; break;
    }
    static const char kConversions[] = "diuxXocs%";
    char conv = kConversions[rng() % 9];
    static const char* const kLengths[] = {"", "hh", "h", "l", "ll", "z"};
    // Text, characters and %% take no length modifier, since l would turn c and s into their wide
    // forms.
    int length = (conv == 'c' || conv == 's' || conv == '%') ? 0 : static_cast<int>(rng() % 6);
    f += kLengths[length];
    f += conv;
    f += ']';
    if (conv == 'c' || conv == '%') {
      // The host leaves precision with %c and anything with %% undefined.
      if (f.find('.') != std::string::npos) continue;
      // The %% call below passes no arguments, so a star would read one that is not there.
      if (conv == '%' && (star_width || star_precision)) continue;
    }
    // The random shift spreads the operands over all bit lengths; without it nearly all would be
    // close to 64 bits long.
    uint64_t raw = rng() >> (rng() % 64);
    int64_t sraw = static_cast<int64_t>(raw) * ((rng() & 1) ? -1 : 1);
    const char* fm = f.c_str();
    // Stars take their int arguments before the value, width first. The value is passed on in the
    // type it arrives with, so the calls below must cast to exactly what the length modifier
    // reads.
    auto call = [&](auto value) {
      if (star_width && star_precision) tally.check(fm, fm, width, precision, value);
      else if (star_width) tally.check(fm, fm, width, value);
      else if (star_precision) tally.check(fm, fm, precision, value);
      else tally.check(fm, fm, value);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // Lengths hh and h take the plain int branch, because variadic arguments are promoted and the
    // conversion itself does the narrowing: 300 under %hhu prints 44.
    bool is_signed = conv == 'd' || conv == 'i';
    if (conv == 's') call(kTexts[rng() % 7]);
    else if (conv == 'c') call(static_cast<int>(32 + rng() % 95));
    else if (conv == '%') tally.check(fm, fm);
    else if (length == 3) is_signed ? call(static_cast<long>(sraw)) : call(static_cast<unsigned long>(raw));
    else if (length == 4) is_signed ? call(static_cast<long long>(sraw)) : call(static_cast<unsigned long long>(raw));
    else if (length == 5) is_signed ? call(static_cast<ptrdiff_t>(sraw)) : call(static_cast<size_t>(raw));
    else is_signed ? call(static_cast<int>(sraw)) : call(static_cast<unsigned>(raw));
#pragma GCC diagnostic pop
  }
  // Edges worth naming.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"
  tally.check("int min", "%d %i %u %x", -2147483647 - 1, -2147483647 - 1, 0u, 0u);
  tally.check("long long min", "%lld %llu %llx", -9223372036854775807ll - 1, ~0ull, ~0ull);
  // C leaves a null %s undefined, so what is required here is the host library's own choice, also
  // when the precision is shorter than its substitute text.
  tally.check("null text", "[%s][%.3s][%10s][%.6s]", static_cast<const char*>(nullptr),
              static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
              static_cast<const char*>(nullptr));
  // The address of tally may change between runs, but both sides format the same one within a
  // call.
  tally.check("pointers", "[%p][%12p][%-12p]", static_cast<void*>(nullptr), static_cast<void*>(&tally),
              static_cast<void*>(&tally));
  // Zero at precision zero prints no digits, yet the sign, the padding and the 0 that # forces for
  // octal remain.
  tally.check("zero precision", "[%.0d][%+.0d][% .0u][%#.0x][%#.0o][%5.0d]", 0, 0, 0u, 0u, 0u, 0);
  tally.check("mixed", "Timing results: %0.0f frames, %0.2f seconds\n\n", 1234.0, 1234.0 / 70.0);
  tally.check("mixed", "\nIllegal argument: %s\n", "-x12345678901234567890123456789012345678901234567890");
#pragma GCC diagnostic pop
  tally.report("integer, character, text and %% conversions");
}

TEST(LibcFormat, TruncatesLikeHostAndReturnsFullLength) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  static const Case kCases[] = {
      {"%s=%8.2f", 3.14159, "pi"},
      {"%s %.40f", 1e-5, "small"},
      {"%s%f", 1e300, "big:"},
      {"%-20s|%+d", 0, "left"},
      {"\nError loading file '%s'\n", 0, "A-RATHER-LONG-FILE-NAME.DAT"},
  };
  size_t compared = 0;
  for (const Case& c : kCases) {
    // Any letter f in the format selects the double, even the one in "file", where the surplus
    // argument is ignored. A format with %d must therefore contain no f, or the double would be
    // passed where an int is read.
    bool is_float = strstr(c.format, "f") != nullptr;
    char full[1024];
    int length = is_float ? snprintf(full, sizeof full, c.format, c.text, c.value)
                          : snprintf(full, sizeof full, c.format, c.text, 42);
    // The sizes cover 0, where nothing may be written, 1, which holds only the terminator, length,
    // which loses the last character, and length + 1, the first full fit.
    for (size_t size = 0; size <= static_cast<size_t>(length) + 2; ++size) {
      char mine[1100], host[1100];
      // Both buffers start with the same filler, so a write past the given size shows up in the
      // memcmp over the whole array.
      memset(mine, 0x7E, sizeof mine);
      memset(host, 0x7E, sizeof host);
      int rm = is_float ? mg_snprintf(mine, size, c.format, c.text, c.value)
                        : mg_snprintf(mine, size, c.format, c.text, 42);
      int rh = is_float ? snprintf(host, size, c.format, c.text, c.value)
                        : snprintf(host, size, c.format, c.text, 42);
      ++compared;
      ASSERT_EQ(rm, rh) << c.format << " size " << size;
      ASSERT_EQ(rm, length);
      // Same bytes, including the untouched ones after the terminator.
      ASSERT_EQ(memcmp(mine, host, sizeof mine), 0) << c.format << " size " << size;
    }
  }
  // A null buffer of size 0 only measures: 11 characters, 5 for " and " and 5 digits make 21.
  EXPECT_EQ(mg_snprintf(nullptr, 0, "%s and %d", "length only", 12345), 21);
  printf("[ libc ] snprintf truncation: %zu buffer sizes compared\n", compared);
}

}  // namespace
