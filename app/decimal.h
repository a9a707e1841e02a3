// The two decimal readings of the command line: decimal only (no
// hexadecimal, no infinity or not-a-number words), leading white space
// skipped, an optional sign, anything after the number ignored.
#pragma once

#include <stdint.h>

extern "C" {
// 32-bit accumulation that wraps; no digits give 0.
int32_t read_decimal_int(const char* text);
// Correctly rounded; no number gives 0.0.
double read_decimal_real(const char* text);
// All bits but the sign bit zero.
int is_zero_double(double value);
}
