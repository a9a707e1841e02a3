// The helper names the DOS build's compiler calls for double arithmetic
// (f64_names.cpp), called here by those names on the host: each must give
// what the compiler expects of it, so that a helper mapped to the wrong
// routine, or a comparison answering the wrong way for a NaN, shows here too
// and not only in the 32-bit check (which some machines cannot run).
//
// The comparisons' contract is libgcc's: __eqdf2 gives 0 when a == b and
// __nedf2 nonzero when a != b; __ltdf2 < 0 iff a < b, __ledf2 <= 0 iff a <= b,
// __gtdf2 > 0 iff a > b, __gedf2 >= 0 iff a >= b; each of those comparisons
// is false for a NaN operand (a != b true), and __unorddf2 is nonzero then.
// The reference is the host's own comparison of the same two doubles.
#include <math.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include "mg_f64.h"

extern "C" {
double __adddf3(double, double);
double __subdf3(double, double);
double __muldf3(double, double);
double __divdf3(double, double);
double __negdf2(double);
int __eqdf2(double, double);
int __nedf2(double, double);
int __ltdf2(double, double);
int __ledf2(double, double);
int __gtdf2(double, double);
int __gedf2(double, double);
int __unorddf2(double, double);
double __floatsidf(int32_t);
double __floatunsidf(uint32_t);
double __floatdidf(int64_t);
double __floatundidf(uint64_t);
int32_t __fixdfsi(double);
uint32_t __fixunsdfsi(double);
int64_t __fixdfdi(double);
uint64_t __fixunsdfdi(double);
}

namespace {

double from_bits(uint64_t b) { return mg_f64_from_bits(b); }
uint64_t bits(double d) { return mg_f64_bits_of(d); }

// Zeros of both signs, the smallest subnormal, infinities, the unsigned
// limits and NaNs: quiet, negative, signalling, with a payload.
const uint64_t kOperands[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull, 0x3FF0000000000000ull,
    0xBFF0000000000000ull, 0x3FF8000000000000ull, 0x41E65A0BC0000000ull /* 3e9 */,
    0x41EFFFFFFFE00000ull /* 4294967295 */, 0x41F0000000000000ull /* 2^32 */,
    0xBFE0000000000000ull /* -0.5 */, 0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull,
    0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull, 0xFFF8000000000000ull,
    0x7FF0000000000001ull, 0x7FF4000000000123ull,
};

struct Comparison {
    const char* name;
    int (*helper)(double, double);
    bool (*holds)(int result);      // what the compiler concludes from the result
    bool (*host)(double, double);   // the same comparison on the host
};

const Comparison kComparisons[] = {
    {"__eqdf2", __eqdf2, [](int r) { return r == 0; }, [](double a, double b) { return a == b; }},
    {"__nedf2", __nedf2, [](int r) { return r != 0; }, [](double a, double b) { return a != b; }},
    {"__ltdf2", __ltdf2, [](int r) { return r < 0; }, [](double a, double b) { return a < b; }},
    {"__ledf2", __ledf2, [](int r) { return r <= 0; }, [](double a, double b) { return a <= b; }},
    {"__gtdf2", __gtdf2, [](int r) { return r > 0; }, [](double a, double b) { return a > b; }},
    {"__gedf2", __gedf2, [](int r) { return r >= 0; }, [](double a, double b) { return a >= b; }},
    {"__unorddf2", __unorddf2, [](int r) { return r != 0; },
     [](double a, double b) { return isunordered(a, b) != 0; }},
};

TEST(F64Names, ComparisonsAnswerAsTheCompilerReadsThem) {
    int nan_pairs = 0;
    for (const Comparison& c : kComparisons)
        for (uint64_t a : kOperands)
            for (uint64_t b : kOperands) {
                volatile double x = from_bits(a), y = from_bits(b);
                EXPECT_EQ(c.holds(c.helper(x, y)), c.host(x, y))
                    << c.name << "(" << std::hexfloat << x << ", " << y << ")";
                if (c.helper == __ltdf2 && (isnan(x) || isnan(y))) ++nan_pairs;
            }
    EXPECT_GT(nan_pairs, 0);
}

struct Arithmetic {
    const char* name;
    double (*helper)(double, double);
    double (*host)(double, double);
};

const Arithmetic kArithmetic[] = {
    {"__adddf3", __adddf3, [](double a, double b) { return a + b; }},
    {"__subdf3", __subdf3, [](double a, double b) { return a - b; }},
    {"__muldf3", __muldf3, [](double a, double b) { return a * b; }},
    {"__divdf3", __divdf3, [](double a, double b) { return a / b; }},
};

// The arithmetic's NaN results come from the routines' own rules, checked
// in libc_f64_test; here only that a NaN stays a NaN.
TEST(F64Names, ArithmeticIsTheOperationItsNameSays) {
    for (const Arithmetic& op : kArithmetic)
        for (uint64_t a : kOperands)
            for (uint64_t b : kOperands) {
                volatile double x = from_bits(a), y = from_bits(b);
                double got = op.helper(x, y), want = op.host(x, y);
                if (isnan(want))
                    EXPECT_TRUE(isnan(got)) << op.name << "(" << std::hexfloat << x << ", " << y << ")";
                else
                    EXPECT_EQ(bits(got), bits(want)) << op.name << "(" << std::hexfloat << x << ", " << y << ")";
            }
    for (uint64_t a : kOperands) {
        volatile double x = from_bits(a);
        EXPECT_EQ(bits(__negdf2(x)), a ^ 0x8000000000000000ull) << std::hexfloat << x;
    }
}

// Truncation toward zero; outside the type (NaN too) the integer
// indefinite, the type's top bit alone, for the unsigned types as well.
struct ToInteger {
    double value;
    uint64_t want;
};

constexpr double kNaN = __builtin_nan("");
constexpr double kTwo32 = 4294967296.0, kTwo63 = 9223372036854775808.0, kTwo64 = 18446744073709551616.0;

TEST(F64Names, ToUnsigned32) {
    const ToInteger cases[] = {
        {3e9, 3000000000u}, {4294967295.0, 4294967295u}, {4294967295.75, 4294967295u},
        {-0.5, 0}, {-0.0, 0}, {0.99, 0}, {2147483648.0, 2147483648u},
        {kTwo32, 0x80000000u}, {-1.0, 0x80000000u}, {kNaN, 0x80000000u}, {INFINITY, 0x80000000u},
    };
    for (const ToInteger& c : cases) EXPECT_EQ(__fixunsdfsi(c.value), uint32_t(c.want)) << std::hexfloat << c.value;
}

TEST(F64Names, ToSigned32) {
    const ToInteger cases[] = {
        {2147483647.9, 2147483647}, {-2147483648.9, 0x80000000u}, {-0.5, 0}, {-1.5, uint32_t(-1)},
        {2147483648.0, 0x80000000u}, {3e9, 0x80000000u}, {kNaN, 0x80000000u}, {-INFINITY, 0x80000000u},
    };
    for (const ToInteger& c : cases)
        EXPECT_EQ(uint32_t(__fixdfsi(c.value)), uint32_t(c.want)) << std::hexfloat << c.value;
}

TEST(F64Names, To64Bits) {
    const ToInteger unsigned_cases[] = {
        {kTwo63, 0x8000000000000000ull}, {18446744073709549568.0, 0xFFFFFFFFFFFFF800ull}, {-0.5, 0},
        {3e9, 3000000000u}, {kTwo64, 0x8000000000000000ull}, {-1.0, 0x8000000000000000ull},
        {kNaN, 0x8000000000000000ull},
    };
    for (const ToInteger& c : unsigned_cases) EXPECT_EQ(__fixunsdfdi(c.value), c.want) << std::hexfloat << c.value;
    const ToInteger signed_cases[] = {
        {-kTwo63, 0x8000000000000000ull}, {9223372036854774784.0, 0x7FFFFFFFFFFFFC00ull},
        {-3e9, uint64_t(-3000000000ll)}, {kTwo63, 0x8000000000000000ull}, {kNaN, 0x8000000000000000ull},
    };
    for (const ToInteger& c : signed_cases)
        EXPECT_EQ(uint64_t(__fixdfdi(c.value)), c.want) << std::hexfloat << c.value;
}

TEST(F64Names, FromIntegers) {
    for (uint32_t u : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 3000000000u, 0xFFFFFFFFu})
        EXPECT_EQ(bits(__floatunsidf(u)), bits(double(u))) << u;
    for (int32_t i : {0, -1, INT32_MIN, INT32_MAX, -3})
        EXPECT_EQ(bits(__floatsidf(i)), bits(double(i))) << i;
    // Beyond 2^53 the conversions round, to nearest even.
    for (uint64_t u : {0ull, 0xFFFFFFFFull, (1ull << 53) + 1, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull})
        EXPECT_EQ(bits(__floatundidf(u)), bits(double(u))) << u;
    for (int64_t i : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX, -int64_t((1ull << 53) + 1)})
        EXPECT_EQ(bits(__floatdidf(i)), bits(double(i))) << i;
}

}  // namespace
