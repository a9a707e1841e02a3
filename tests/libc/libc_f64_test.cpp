// The DOS runtime's binary64 routines against the host's SSE2 unit: every
// result must be the same bit pattern, NaNs included. The hardware side is
// written in inline assembly, so that the operand order is the one the
// routines see (with two NaN operands SSE returns the first one, quieted)
// and no compiler rewriting or excess precision comes in between.
//
// Each operation is checked on a table of edge cases and on a seeded random
// run: half of it over all bit patterns, half over the values the report
// works with (frame counts 1 to 10^6, processor clocks 0.01 to 10^4 MHz,
// the report's constants and what it derives from them).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mg_f64.h"

#if !defined(__x86_64__)
#error "the reference is the x86-64 SSE2 unit"
#endif

namespace {

// ---- the hardware ----------------------------------------------------------

// One SSE2 instruction with a as its first operand and destination.
#define SSE2_BINARY(name, instruction)                       \
  uint64_t name(uint64_t a, uint64_t b) {                   \
    double x = mg_f64_from_bits(a), y = mg_f64_from_bits(b);              \
    asm(instruction " %1, %0" : "+x"(x) : "x"(y));          \
    return mg_f64_bits_of(x);                                      \
  }
SSE2_BINARY(hw_add, "addsd")
SSE2_BINARY(hw_sub, "subsd")
SSE2_BINARY(hw_mul, "mulsd")
SSE2_BINARY(hw_div, "divsd")
#undef SSE2_BINARY
uint64_t hw_neg(uint64_t a, uint64_t) {
  double x = mg_f64_from_bits(a);
  const double sign = -0.0;
  asm("xorpd %1, %0" : "+x"(x) : "x"(sign));
  return mg_f64_bits_of(x);
}
// The four answers of an IEEE comparison, from the flags of UCOMISD.
uint64_t hw_compare(uint64_t a, uint64_t b) {
  double x = mg_f64_from_bits(a), y = mg_f64_from_bits(b);
  unsigned char parity, below, zero;
  asm("ucomisd %4, %3\n\tsetp %0\n\tsetb %1\n\tsete %2"
      : "=r"(parity), "=r"(below), "=r"(zero)
      : "x"(x), "x"(y)
      : "cc");
  if (parity) return static_cast<uint64_t>(MG_F64_UNORDERED);
  if (zero) return static_cast<uint64_t>(MG_F64_EQUAL);
  return static_cast<uint64_t>(below ? MG_F64_LESS : MG_F64_GREATER);
}
uint64_t hw_to_i32(uint64_t a, uint64_t) {
  int32_t r;
  asm("cvttsd2si %1, %0" : "=r"(r) : "x"(mg_f64_from_bits(a)));
  return static_cast<uint32_t>(r);
}
uint64_t hw_to_i64(uint64_t a, uint64_t) {
  int64_t r;
  asm("cvttsd2si %1, %0" : "=r"(r) : "x"(mg_f64_from_bits(a)));
  return static_cast<uint64_t>(r);
}
// The unsigned conversions have no single instruction; in range the
// compiler's sequence is exact, and outside it the routines give the
// documented integer indefinite.
bool in_unsigned_range(uint64_t a, double limit) {
  double d = mg_f64_from_bits(a);
  return d > -1.0 && d < limit;
}
uint64_t hw_to_u32(uint64_t a, uint64_t) {
  if (!in_unsigned_range(a, 4294967296.0)) return 0x80000000u;
  return static_cast<uint32_t>(mg_f64_from_bits(a));
}
uint64_t hw_to_u64(uint64_t a, uint64_t) {
  if (!in_unsigned_range(a, 18446744073709551616.0)) return 0x8000000000000000ull;
  return static_cast<uint64_t>(mg_f64_from_bits(a));
}
uint64_t hw_from_i32(uint64_t a, uint64_t) {
  return mg_f64_bits_of(static_cast<double>(static_cast<int32_t>(a)));
}
uint64_t hw_from_u32(uint64_t a, uint64_t) {
  return mg_f64_bits_of(static_cast<double>(static_cast<uint32_t>(a)));
}
uint64_t hw_from_i64(uint64_t a, uint64_t) {
  return mg_f64_bits_of(static_cast<double>(static_cast<int64_t>(a)));
}
uint64_t hw_from_u64(uint64_t a, uint64_t) { return mg_f64_bits_of(static_cast<double>(a)); }

// ---- the routines, in the same shape ----------------------------------------

uint64_t sw_neg(uint64_t a, uint64_t) { return mg_f64_neg(a); }
uint64_t sw_compare(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>(mg_f64_compare(a, b));
}
uint64_t sw_to_i32(uint64_t a, uint64_t) { return static_cast<uint32_t>(mg_f64_to_i32(a)); }
uint64_t sw_to_i64(uint64_t a, uint64_t) { return static_cast<uint64_t>(mg_f64_to_i64(a)); }
uint64_t sw_to_u32(uint64_t a, uint64_t) { return mg_f64_to_u32(a); }
uint64_t sw_to_u64(uint64_t a, uint64_t) { return mg_f64_to_u64(a); }
uint64_t sw_from_i32(uint64_t a, uint64_t) {
  return mg_f64_from_i32(static_cast<int32_t>(a));
}
uint64_t sw_from_u32(uint64_t a, uint64_t) {
  return mg_f64_from_u32(static_cast<uint32_t>(a));
}
uint64_t sw_from_i64(uint64_t a, uint64_t) {
  return mg_f64_from_i64(static_cast<int64_t>(a));
}
uint64_t sw_from_u64(uint64_t a, uint64_t) { return mg_f64_from_u64(a); }

using Op = uint64_t (*)(uint64_t, uint64_t);

// What the operands are: doubles (one or two) or an integer.
enum class Input { kPair, kDouble, kInteger };

struct Operation {
  const char* name;
  Op mine;
  Op hardware;
  Input input;
};

const Operation kAdd{"add", mg_f64_add, hw_add, Input::kPair};
const Operation kSub{"sub", mg_f64_sub, hw_sub, Input::kPair};
const Operation kMul{"mul", mg_f64_mul, hw_mul, Input::kPair};
const Operation kDiv{"div", mg_f64_div, hw_div, Input::kPair};
const Operation kCompare{"compare", sw_compare, hw_compare, Input::kPair};
const Operation kNeg{"neg", sw_neg, hw_neg, Input::kDouble};
const Operation kToI32{"double to int32", sw_to_i32, hw_to_i32, Input::kDouble};
const Operation kToU32{"double to uint32", sw_to_u32, hw_to_u32, Input::kDouble};
const Operation kToI64{"double to int64", sw_to_i64, hw_to_i64, Input::kDouble};
const Operation kToU64{"double to uint64", sw_to_u64, hw_to_u64, Input::kDouble};
const Operation kFromI32{"int32 to double", sw_from_i32, hw_from_i32, Input::kInteger};
const Operation kFromU32{"uint32 to double", sw_from_u32, hw_from_u32, Input::kInteger};
const Operation kFromI64{"int64 to double", sw_from_i64, hw_from_i64, Input::kInteger};
const Operation kFromU64{"uint64 to double", sw_from_u64, hw_from_u64, Input::kInteger};

struct Tally {
  const Operation& op;
  size_t compared = 0;
  size_t mismatches = 0;
  std::string examples;

  explicit Tally(const Operation& o) : op(o) {}

  void check(uint64_t a, uint64_t b) {
    uint64_t mine = op.mine(a, b), want = op.hardware(a, b);
    ++compared;
    if (mine != want && ++mismatches <= 8) {
      char line[160];
      snprintf(line, sizeof line, "%s(%016llx, %016llx): got %016llx, want %016llx\n", op.name,
               static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
               static_cast<unsigned long long>(mine), static_cast<unsigned long long>(want));
      examples += line;
    }
  }
  void report(const char* what) const {
    printf("[ f64 ] %s, %s: %zu compared with the SSE2 unit, %zu differ\n", op.name, what,
           compared, mismatches);
    EXPECT_EQ(mismatches, 0u) << examples;
  }
};

// ---- edge cases ---------------------------------------------------------------

const uint64_t kMinSubnormal = 1, kMaxSubnormal = 0x000FFFFFFFFFFFFFull;
const uint64_t kMinNormal = 0x0010000000000000ull, kMaxNormal = 0x7FEFFFFFFFFFFFFFull;
const uint64_t kInf = 0x7FF0000000000000ull, kSign = 0x8000000000000000ull;

uint64_t d(double v) { return mg_f64_bits_of(v); }

// Values where the rules change: zeros, subnormals, the ends of the normal
// range, infinities, NaNs quiet and signalling, numbers next to powers of
// two and to the integer limits. Each comes with its negative.
std::vector<uint64_t> edge_values() {
  const uint64_t positive[] = {
      0, kMinSubnormal, 2, 3, kMaxSubnormal, kMaxSubnormal - 1, kMinNormal, kMinNormal + 1,
      d(1.0), d(1.0) + 1, d(1.0) - 1, d(1.5), d(2.0), d(3.0), d(0.1), d(70.0), d(1024.0),
      d(1e6), d(66.67), d(0.0009765625), d(9007199254740992.0), d(9007199254740993.0),
      d(2147483647.0), d(2147483647.5), d(2147483648.0), d(4294967295.0), d(4294967295.5),
      d(4294967296.0), d(9223372036854775807.0), d(18446744073709551616.0),
      d(18446744073709551616.0) - 1, kMaxNormal, kMaxNormal - 1, 0x7FE0000000000000ull,
      0x0020000000000000ull, 0x3CA0000000000000ull /* 2^-53 */, kInf,
      0x7FF8000000000000ull, 0x7FF0000000000001ull, 0x7FF4000000000123ull,
      0x7FFFFFFFFFFFFFFFull, 0x7FFC00000000ABCDull};
  std::vector<uint64_t> v;
  for (uint64_t p : positive) {
    v.push_back(p);
    v.push_back(p | kSign);
  }
  return v;
}

struct Pair {
  uint64_t a, b;
};

// Pairs whose exact result lies half-way between two doubles, or right
// beside such a point: in the normal range, where the result becomes
// subnormal, and at the overflow boundary.
std::vector<Pair> tie_pairs() {
  const uint64_t half_ulp_of_max = 0x7C90000000000000ull;  // 2^970
  return {
      {d(1.0), 0x3CA0000000000000ull},                       // 1 + 2^-53: tie, to even (1)
      {d(1.0) + 1, 0x3CA0000000000000ull},                   // odd + half: up
      {d(1.0), 0x3CA0000000000001ull},                       // just above half: up
      {d(9007199254740992.0), d(1.0)},                       // 2^53 + 1: to even
      {d(9007199254740992.0), d(3.0)},                       // 2^53 + 3: up to +4
      {d(9007199254740992.0), d(-1.0)},                      // 2^53 - 1: exact
      {d(4503599627370496.0), d(0.5)},                       // 2^52 + 0.5: to even
      {d(4503599627370497.0), d(0.5)},                       // 2^52 + 1.5: up
      {kMaxNormal, half_ulp_of_max},                         // tie at the top: to infinity
      {kMaxNormal, half_ulp_of_max - 1},                     // just below: stays finite
      {kMinNormal | kSign, kMinSubnormal},                   // into the subnormals: exact
      {kMinSubnormal, d(0.5)},                               // half the least subnormal: 0
      {3, d(0.5)},                                           // 1.5 subnormal units: 2
      {5, d(0.5)},                                           // 2.5: 2
      {kMinNormal, d(0.5)},                                  // exactly representable subnormal
      {kMinNormal + 1, d(0.5)},                              // tie in the subnormal range
      {kMinNormal + 3, d(0.5)},                              // tie, up
      {d(1.0) + 1, d(1.0) + 1},                              // (1+u)^2: below half
      {d(1.5), d(1.0) + 1},                                  // 1.5 + 1.5u: tie
      {d(3.0), d(1.0) + 3},                                  //
      {kMaxNormal, d(2.0)},                                  // overflow
      {kMaxNormal, d(0.5)},                                  //
      {kMinSubnormal, d(3.0)},                               // 1/3 subnormal unit
      {d(1.0), d(3.0)},                                      //
      {d(2.0), d(3.0)},                                      //
      {kMinNormal, kMaxNormal},                              // quotient far below subnormals
      {kMaxNormal, kMinSubnormal},                           // quotient overflows
      {d(1.0), kMaxNormal},                                  // quotient subnormal
      {kMinSubnormal, 0x3FE0000000000001ull},                // just over half a unit
  };
}

void check_edges(const Operation& op) {
  Tally tally(op);
  std::vector<uint64_t> values = edge_values();
  if (op.input == Input::kPair) {
    for (uint64_t a : values)
      for (uint64_t b : values) tally.check(a, b);
    for (const Pair& p : tie_pairs())
      for (uint64_t sign : {uint64_t{0}, kSign}) {
        tally.check(p.a | sign, p.b);
        tally.check(p.b, p.a | sign);
        tally.check(p.a, p.b | sign);
      }
  } else if (op.input == Input::kDouble) {
    for (uint64_t a : values) tally.check(a, 0);
    // Beside every integer limit, above and below.
    for (double limit : {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
                         4294967295.0, 4294967296.0, 9223372036854775808.0,
                         -9223372036854775808.0, 18446744073709551616.0, 1.0, -1.0, 0.5})
      for (int step = -3; step <= 3; ++step) tally.check(d(limit) + step, 0);
  } else {
    const uint64_t integers[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                 0x100000000ull, 0x1FFFFFFFFFFFFFull, 0x20000000000000ull,
                                 0x20000000000001ull, 0x20000000000003ull,
                                 0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFDFFull,
                                 0x7FFFFFFFFFFFFE00ull, 0x7FFFFFFFFFFFFC00ull,
                                 0x8000000000000000ull, 0x8000000000000001ull,
                                 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFF400ull,
                                 0xFFFFFFFFFFFFFC00ull, 0xFFFFFFFF80000000ull};
    for (uint64_t i : integers) {
      tally.check(i, 0);
      tally.check(0 - i, 0);
    }
  }
  tally.report("edge cases");
}

// ---- random runs ----------------------------------------------------------------

const size_t kRandomCount = 10000000;  // per operation: half each kind

struct Random {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // One of the numbers the report computes with, or derives on the way.
  uint64_t report_value() {
    double frames = static_cast<double>(1 + next() % 1000000);
    double mhz = 0.01 * pow(1e6, unit());  // 0.01 .. 10^4, even on a log scale
    static const double kConstants[] = {70.0,         1024.0,       1000000.0, 0x1p-22,
                                        0x1p-24,      0x1p-10,      16777216.0, 67108864.0,
                                        16384.0,      65536.0,      66.67};
    switch (next() % 6) {
      case 0: return d(frames);
      case 1: return d(mhz);
      case 2: return d(kConstants[next() % (sizeof kConstants / sizeof kConstants[0])]);
      case 3: return d(frames / 70.0);
      case 4: return d(frames / 70.0 * 1024.0 * 1024.0);
      default: return d(mhz * 1000000.0 * (frames / 70.0));
    }
  }
  // An integer operand in the report's range: a frame count or tick count.
  uint64_t report_integer() { return 1 + next() % 1000000; }
};

void check_random(const Operation& op, uint64_t seed) {
  Random rng{seed};
  Tally all_bits(op), report_range(op);
  for (size_t i = 0; i < kRandomCount / 2; ++i) {
    uint64_t a = rng.next(), b = rng.next();
    all_bits.check(a, b);
  }
  for (size_t i = 0; i < kRandomCount / 2; ++i) {
    if (op.input == Input::kInteger) {
      report_range.check(rng.report_integer(), 0);
    } else {
      uint64_t a = rng.report_value(), b = rng.report_value();
      report_range.check(a, b);
    }
  }
  all_bits.report("random, all bit patterns");
  report_range.report("random, the report's range");
}

// Random pairs of nearby exponents, where addition cancels and rounding has
// the most to do (all-bit patterns mostly pair far-apart magnitudes).
void check_close_exponents(const Operation& op, uint64_t seed) {
  Random rng{seed};
  Tally tally(op);
  for (size_t i = 0; i < kRandomCount / 5; ++i) {
    uint64_t a = rng.next();
    int64_t ea = static_cast<int64_t>((a >> 52) & 0x7FF);
    int64_t eb = ea + static_cast<int64_t>(rng.next() % 121) - 60;
    if (eb < 0) eb = 0;
    if (eb > 0x7FE) eb = 0x7FE;
    uint64_t b = (rng.next() & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(eb) << 52);
    tally.check(a, b);
  }
  tally.report("random, exponents within 60 of each other");
}

struct Case {
  const Operation* op;
  uint64_t seed;
};

class F64Test : public ::testing::TestWithParam<Case> {};

TEST_P(F64Test, EdgeCasesMatchHardware) { check_edges(*GetParam().op); }

TEST_P(F64Test, RandomOperandsMatchHardware) {
  check_random(*GetParam().op, GetParam().seed);
  if (GetParam().op->input == Input::kPair) check_close_exponents(*GetParam().op, ~GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, F64Test,
    ::testing::Values(Case{&kAdd, 1}, Case{&kSub, 2}, Case{&kMul, 3}, Case{&kDiv, 4},
                      Case{&kCompare, 5}, Case{&kNeg, 6}, Case{&kToI32, 7}, Case{&kToU32, 8},
                      Case{&kToI64, 9}, Case{&kToU64, 10}, Case{&kFromI32, 11},
                      Case{&kFromU32, 12}, Case{&kFromI64, 13}, Case{&kFromU64, 14}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* p = info.param.op->name; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

// What the hardware comparison cannot show: the unsigned conversions
// outside their range.
TEST(F64Rules, ConversionsOutOfRangeGiveTheIntegerIndefinite) {
  for (double v : {double{NAN}, double{INFINITY}, -double{INFINITY}, 4294967296.0, -1.0, 1e300}) {
    EXPECT_EQ(mg_f64_to_u32(d(v)), 0x80000000u) << v;
  }
  for (double v : {double{NAN}, 18446744073709551616.0, -1.0, -double{INFINITY}}) {
    EXPECT_EQ(mg_f64_to_u64(d(v)), 0x8000000000000000ull) << v;
  }
  EXPECT_EQ(mg_f64_to_u32(d(-0.99)), 0u);
  EXPECT_EQ(mg_f64_to_u64(d(18446744073709549568.0)), 18446744073709549568ull);
}

}  // namespace
