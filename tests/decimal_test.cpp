// The command line's decimal readings and the zero test of a double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/decimal.h"

namespace {

// Strings go through the two readers of app/decimal.h and the results are checked against tables
// of expected values. Integers are compared by value, reals by their bit pattern through bits_of,
// since == takes 0.0 and -0.0 as equal. Two texts too long for a table row are built in a test of
// their own. The zero test runs last over a small array of doubles. The cases share no state, so
// they can run in any order.
uint64_t bits_of(double value) {
    uint64_t bits;
    // Copying the bytes gives the representation without the undefined behaviour of reading a
    // double through an integer pointer.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct IntCase {
    const char* text;
    int32_t expected;
};

class ReadDecimalInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadDecimalInt, ReadsValue) {
    EXPECT_EQ(read_decimal_int(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// The rows fix three rules: reading stops at the first character that doesn't fit, text without a
// leading number gives 0, and overflow keeps the low 32 bits. So 4294967309 leaves 13, and
// 99999999999999999999 leaves 1661992959.
INSTANTIATE_TEST_SUITE_P(Cases, ReadDecimalInt, ::testing::Values(
    IntCase{"", 0},
    IntCase{"0", 0},
    IntCase{"100", 100},
    IntCase{"0005", 5},
    IntCase{"1234", 1234},
    IntCase{"12x", 12},
    IntCase{"13x", 13},
    IntCase{"abc", 0},
    IntCase{"x12", 0},
    IntCase{"-99", -99},
    IntCase{"+42", 42},
    IntCase{"-", 0},
    IntCase{"+", 0},
    IntCase{"--5", 0},
    IntCase{"+-5", 0},
    IntCase{"- 5", 0},
    IntCase{"-0", 0},
    IntCase{" \t\n\v\f\r7", 7},
    IntCase{"  -13", -13},
    IntCase{"\x01" "5", 0},          // not white space
    IntCase{"1 2", 1},
    IntCase{"0x1F", 0},              // decimal only
    IntCase{"1e3", 1},
    IntCase{"12.9", 12},
    IntCase{"2147483647", 2147483647},
    IntCase{"-2147483648", INT32_MIN},
    IntCase{"2147483648", INT32_MIN},   // wraps in 32 bits
    IntCase{"4294967295", -1},
    IntCase{"4294967296", 0},
    IntCase{"4294967309", 13},          // 2^32 + 13
    IntCase{"-4294967283", 13},         // -(2^32 - 13)
    IntCase{"99999999999999999999", 1661992959},
    IntCase{"123456789012345678901234567890", 1312754386},
    IntCase{"-98765432109876543210", 450461974}
));

// The expected value is a literal converted by the compiler, so a row also demands the compiler's
// rounding of that number.
struct RealCase {
    const char* text;
    double expected;
};

class ReadDecimalReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(ReadDecimalReal, ReadsValueBitForBit) {
    double value = read_decimal_real(GetParam().text);
    EXPECT_EQ(bits_of(value), bits_of(GetParam().expected))
        << '"' << GetParam().text << "\" gave " << value << ", wanted " << GetParam().expected;
}

// A minus sign survives only when a digit was read: "-0" and "-0x10" give -0.0, but "-." and "-"
// give plain 0.0. An exponent without digits is dropped, so "1e+" is 1.0. 9007199254740993 lies
// halfway between two doubles and goes to the even one below; a single 1 far behind the point tips
// it up to 9007199254740994.
INSTANTIATE_TEST_SUITE_P(Cases, ReadDecimalReal, ::testing::Values(
    RealCase{"", 0.0},
    RealCase{"66.67", 66.67},
    RealCase{"66.67MHz", 66.67},
    RealCase{"-5", -5.0},
    RealCase{"+5", 5.0},
    RealCase{"0", 0.0},
    RealCase{"-0", -0.0},
    RealCase{"0.0", 0.0},
    RealCase{"-0.0", -0.0},
    RealCase{"fast", 0.0},
    RealCase{".5", 0.5},
    RealCase{"5.", 5.0},
    RealCase{".", 0.0},
    RealCase{"-.", 0.0},
    RealCase{"-", 0.0},
    RealCase{"1.2.3", 1.2},
    RealCase{"1e3", 1000.0},
    RealCase{"1E3", 1000.0},
    RealCase{"2.5e-1", 0.25},
    RealCase{"1e+2x", 100.0},
    RealCase{"1e", 1.0},
    RealCase{"1e+", 1.0},
    RealCase{"1ex", 1.0},
    RealCase{"e5", 0.0},
    RealCase{".e5", 0.0},
    RealCase{" \t\n\v\f\r3.5", 3.5},
    RealCase{"- 3", 0.0},
    RealCase{"--3", 0.0},
    // Decimal only: no hexadecimal, infinity or not-a-number words.
    RealCase{"0x10", 0.0},
    RealCase{"-0x10", -0.0},
    RealCase{"0X1p4", 0.0},
    RealCase{"00x10", 0.0},
    RealCase{"10x", 10.0},
    RealCase{"inf", 0.0},
    RealCase{"-infinity", 0.0},
    RealCase{"INF", 0.0},
    RealCase{"nan", 0.0},
    RealCase{"NAN(123)", 0.0},
    // Correct rounding, including halfway cases and long digit strings.
    RealCase{"0.1", 0.1},
    RealCase{"9007199254740993", 9007199254740992.0},     // 2^53 + 1: ties to even
    RealCase{"9007199254740995", 9007199254740996.0},
    RealCase{"9007199254740993.0000000000000000001", 9007199254740994.0},
    RealCase{"2.2250738585072014e-308", 2.2250738585072014e-308},
    RealCase{"4.9406564584124654e-324", 4.9406564584124654e-324},
    RealCase{"1.7976931348623157e308", 1.7976931348623157e308},
    RealCase{"1e-400", 0.0},
    RealCase{"-1e-400", -0.0},
    RealCase{"1e400", HUGE_VAL},
    RealCase{"-1e400", -HUGE_VAL}
));

// The first text has 5004 characters, so a reader that copied its input into a small fixed buffer
// would fail here.
TEST(ReadDecimalRealLong, ManyDigitsAreReadInFull) {
    // 0.1 followed by a long run of zeros and a final 1: just above 0.1,
    // which still rounds to the double nearest 0.1.
    std::string text = "0.1" + std::string(5000, '0') + "1";
    EXPECT_EQ(bits_of(read_decimal_real(text.c_str())), bits_of(0.1));
    // A 1 and 300 zeros make 301 digits, still within a double's range. Plain equality is enough
    // below because the value isn't zero.
    std::string big = "1" + std::string(300, '0');
    EXPECT_EQ(read_decimal_real(big.c_str()), 1e300);
}

struct ZeroCase {
    double value;
    int zero;
};

TEST(IsZeroDouble, OnlyBothZerosAreZero) {
    // The smallest subnormals of either sign must count as nonzero, and so must NAN.
    const ZeroCase cases[] = {
        {0.0, 1}, {-0.0, 1}, {4.9406564584124654e-324, 0}, {-4.9406564584124654e-324, 0},
        {1.0, 0}, {-1.0, 0}, {66.67, 0}, {HUGE_VAL, 0}, {-HUGE_VAL, 0}, {NAN, 0},
    };
    // Both sides are reduced to true or false, so a nonzero answer other than 1 passes too.
    for (const ZeroCase& c : cases)
        EXPECT_EQ(is_zero_double(c.value) != 0, c.zero != 0) << c.value;
}

}  // namespace
