// The DOS C library's decimal reading against the host C library: the same
// text must give the same double, bit for bit, and stop at the same place.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mg_f64.h"
#include "mg_libc.h"

namespace {

struct Tally {
  size_t compared = 0;
  size_t mismatches = 0;
  std::string examples;

  void check(const std::string& text) {
    char* end_mine = nullptr;
    char* end_host = nullptr;
    double mine = mg_strtod(text.c_str(), &end_mine);
    double host = strtod(text.c_str(), &end_host);
    ++compared;
    if (mg_f64_bits_of(mine) != mg_f64_bits_of(host) || end_mine != end_host) {
      if (++mismatches <= 8) {
        char line[200];
        snprintf(line, sizeof line, ": got %a ending at %td, want %a ending at %td\n", mine,
                 end_mine - text.c_str(), host, end_host - text.c_str());
        examples += "\"" + text.substr(0, 120) + (text.size() > 120 ? "...\"" : "\"") + line;
      }
    }
  }
  void report(const char* name) const {
    printf("[ libc ] %s: %zu texts read and compared with the host C library, %zu differ\n", name,
           compared, mismatches);
    EXPECT_EQ(mismatches, 0u) << examples;
  }
};

std::string digits(std::mt19937_64& rng, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// A decimal text: optional white space and sign, 1-40 digits (now and then
// up to 800, or runs of zeros), the point anywhere or absent, an exponent
// from -400 to 400 or a broken one, and junk after the number.
std::string random_text(std::mt19937_64& rng) {
  std::string s;
  static const char kSpace[] = " \t\n\v\f\r";
  for (int n = static_cast<int>(rng() % 4 == 0 ? rng() % 3 + 1 : 0); n > 0; --n) s += kSpace[rng() % 6];
  switch (rng() % 4) {
    case 0: s += '-'; break;
    case 1: s += '+'; break;
    default: break;
  }
  size_t count = rng() % 8 == 0 ? 1 + rng() % 800 : 1 + rng() % 40;
  std::string d = digits(rng, count);
  if (rng() % 6 == 0) d = std::string(rng() % 30, '0') + d;  // leading zeros
  if (rng() % 6 == 0) d += std::string(rng() % 30, '0');      // trailing zeros
  if (rng() % 5 != 0) d.insert(rng() % (d.size() + 1), ".");
  s += d;
  switch (rng() % 8) {
    case 0: break;
    case 1: s += rng() % 2 ? "e" : "E+"; break;  // not an exponent: the number ends before it
    default: {
      s += rng() % 2 ? 'e' : 'E';
      int sign = static_cast<int>(rng() % 3);
      if (sign == 1) s += '-';
      if (sign == 2) s += '+';
      // Exponents chosen to land around the overflow and underflow edges
      // as often as in the middle.
      long e = static_cast<long>(rng() % 401);
      s += std::to_string(e);
      break;
    }
  }
  static const char* const kJunk[] = {"", "", "", "z", " 12", ",5", ".", "e", "-", "+3", ";"};
  s += kJunk[rng() % 11];
  return s;
}

TEST(LibcStrtod, RandomDecimalTextsMatchHost) {
  std::mt19937_64 rng(314159);
  Tally tally;
  for (int i = 0; i < 1000000; ++i) tally.check(random_text(rng));
  tally.report("random decimal texts");
}

// Texts built around each double's rounding edges: the exact half-way point
// between two neighbours (a tie, which goes to the even one), a hair above
// and a hair below it, and the same with the deciding digit more than 800
// digits in. The exact half-way points come from the host's long double
// printing, which is exact.
TEST(LibcStrtod, HalfwayPointsRoundToEvenLikeHost) {
  if (LDBL_MANT_DIG < 64) GTEST_SKIP() << "needs an 80-bit long double to build half-way points";
  std::mt19937_64 rng(2718);
  Tally tally;
  size_t expected_checks = 0;
  for (int i = 0; i < 6000; ++i) {
    double lo;
    switch (i % 4) {
      case 0: lo = mg_f64_from_bits(rng() & 0x7FEFFFFFFFFFFFFFull); break;
      case 1: lo = mg_f64_from_bits(rng() % 0x0010000000000000ull); break;  // subnormal
      case 2: lo = static_cast<double>(rng() % 100000) / (1 + rng() % 1000); break;
      default: lo = i < 8 ? DBL_MAX : nextafter(DBL_MAX, 0) * (1 - ldexp(1, -(i % 50))); break;
    }
    if (!isfinite(lo) || lo < 0) continue;
    double hi = nextafter(lo, INFINITY);
    // lo plus half its unit in the last place (for DBL_MAX, hi is infinity
    // and the point lies half-way to 2^1024).
    long double half = lo < DBL_MIN ? ldexpl(1, -1075) : ldexpl(1, ilogb(lo) - 53);
    long double mid = static_cast<long double>(lo) + half;
    char buffer[1000];
    snprintf(buffer, sizeof buffer, "%.800Le", mid);
    std::string tie = buffer;
    size_t e = tie.find('e');
    std::string mantissa = tie.substr(0, e), exponent = tie.substr(e);
    // The 801 significant digits end in zeros: the expansion is exact.
    ASSERT_EQ(mantissa.back(), '0') << tie;
    std::string above = mantissa;
    above.back() = '1';
    std::string below = mantissa;
    size_t last = below.find_last_not_of("0.");
    --below[last];
    for (size_t k = last + 1; k < below.size(); ++k) below[k] = '9';
    std::string far_above = mantissa + std::string(300, '0') + "1";
    uint64_t lo_bits = mg_f64_bits_of(lo), hi_bits = mg_f64_bits_of(hi);
    uint64_t even = (lo_bits & 1) == 0 ? lo_bits : hi_bits;
    struct { std::string text; uint64_t want; } cases[] = {
        {tie + "", even}, {above, hi_bits}, {below, lo_bits}, {far_above, hi_bits}};
    for (auto& c : cases) {
      std::string text = c.text == tie ? tie : c.text + exponent;
      tally.check(text);
      EXPECT_EQ(mg_f64_bits_of(mg_strtod(text.c_str(), nullptr)), c.want) << text.substr(0, 60);
      ++expected_checks;
    }
  }
  tally.report("half-way points and their neighbours");
  printf("[ libc ] %zu of them also checked against the expected neighbour\n", expected_checks);
}

TEST(LibcStrtod, EdgesOfTheRangeMatchHost) {
  static const char* const kTexts[] = {
      "0", "-0", "+0.000", "0e999999999999", "-0.0e-999999999", "1e309", "-1e309", "1.8e308",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
      "179769313486231580793728971405301e276", "2.4703282292062327e-324",
      "2.4703282292062328e-324", "4.9406564584124654e-324", "1e-400", "-1e-400",
      "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
      "1e-99999999999999999999", "1e99999999999999999999", "0.000000000000000000000000000001e31",
      "123456789012345678901234567890", "9007199254740993", "9007199254740992.5", "0.1", "66.67",
      "70.0", "  \t\n-12.5e-1x", "5.", ".5", "+.5e1", "1e", "1e+", "1E-x", "1.e2", "00000000001"};
  Tally tally;
  for (const char* t : kTexts) tally.check(t);
  tally.report("range edges");
}

// What the decimal-only reader does with forms the host library reads in
// other ways: hexadecimal stops after the leading "0", infinity and NaN
// words and texts without digits are no number (0, end at the start).
TEST(LibcStrtod, NonDecimalFormsAreNotRead) {
  struct Case {
    const char* text;
    uint64_t bits;
    ptrdiff_t end;
  };
  const uint64_t negative_zero = 0x8000000000000000ull;
  static const Case kCases[] = {
      {"0x1p3", 0, 1},  {"-0X10", negative_zero, 2}, {"  0x", 0, 3},     {"inf", 0, 0},
      {"-infinity", 0, 0}, {"nan", 0, 0},          {"NAN(123)", 0, 0},  {"  +Inf", 0, 0},
      {"", 0, 0},       {".", 0, 0},                {"+.e5", 0, 0},      {"e5", 0, 0},
      {"- 1", 0, 0},    {"x1", 0, 0},
  };
  for (const Case& c : kCases) {
    char* end = nullptr;
    double v = mg_strtod(c.text, &end);
    EXPECT_EQ(mg_f64_bits_of(v), c.bits) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
  EXPECT_EQ(mg_strtod("12", nullptr), 12.0);  // a null end pointer is allowed
}

TEST(LibcStrtol, RandomTextsMatchHost) {
  std::mt19937_64 rng(8);
  static const int kBases[] = {10, 10, 10, 0, 2, 8, 16, 36};
  static const char kChars[] = "0123456789abcdefxyzXABZ";
  size_t compared = 0, mismatches = 0;
  std::string examples;
  for (int i = 0; i < 200000; ++i) {
    std::string s(rng() % 3, ' ');
    if (rng() % 3 == 0) s += rng() % 2 ? '-' : '+';
    if (rng() % 5 == 0) s += rng() % 2 ? "0x" : "0";
    size_t n = rng() % 25;
    for (size_t k = 0; k < n; ++k) s += rng() % 3 ? static_cast<char>('0' + rng() % 10) : kChars[rng() % 23];
    int base = kBases[rng() % 8];
    char *em, *eh;
    long vm = mg_strtol(s.c_str(), &em, base);
    long vh = strtol(s.c_str(), &eh, base);
    ++compared;
    if (vm != vh || em != eh) {
      if (++mismatches <= 8) {
        examples += "\"" + s + "\" base " + std::to_string(base) + ": got " + std::to_string(vm) +
                    " end " + std::to_string(em - s.c_str()) + ", want " + std::to_string(vh) +
                    " end " + std::to_string(eh - s.c_str()) + "\n";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << examples;
  EXPECT_EQ(mg_atoi("  -0107x"), -107);
  printf("[ libc ] strtol: %zu texts compared with the host C library, %zu differ\n", compared,
         mismatches);
}

}  // namespace
