// Decimal text to integer and to double, as the command line reads values.
#include "app/decimal.h"
#include "vorn/pc/libc.h"

namespace {

int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" {

int32_t read_decimal_int(const char* text) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Unsigned arithmetic so that an over-long number wraps instead of
    // overflowing.
    uint32_t value = 0;
    while (is_digit(*p)) {
        value = value * 10u + (uint32_t)(*p - '0');
        ++p;
    }
    if (negative) value = 0u - value;
    return (int32_t)value;
}

double read_decimal_real(const char* text) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    const char* number = p;
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    const char* mantissa = p;

    // Only the decimal form counts: without a digit in the mantissa there is
    // no number, which also keeps strtod from reading "inf" or "nan".
    int digits = 0;
    const char* q = mantissa;
    while (is_digit(*q)) { ++q; ++digits; }
    if (*q == '.') {
        ++q;
        while (is_digit(*q)) { ++q; ++digits; }
    }
    if (digits == 0) return 0.0;

    // strtod would take "0x..." as a hexadecimal number; read decimally it is
    // a zero followed by ignored text.
    if (mantissa[0] == '0' && (mantissa[1] == 'x' || mantissa[1] == 'X'))
        return negative ? -0.0 : 0.0;

    // What is left is a plain decimal number, which strtod reads over
    // exactly the same characters and rounds correctly.
    return strtod(number, 0);
}

int is_zero_double(double value) {
    union {
        double d;
        uint64_t bits;
    } u;
    u.d = value;
    return (u.bits & 0x7FFFFFFFFFFFFFFFull) == 0;
}

}
