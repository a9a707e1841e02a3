// What the binary64 routines share: the fields of a double, unpacking to
// an exponent and a significand, and the one rounding step every result
// goes through.
#pragma once

#include <stdint.h>

namespace mg_f64 {

const uint64_t kSignBit = 0x8000000000000000ull;
const uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
const uint64_t kImplicit = 0x0010000000000000ull;  // the leading 1 of a normal
const uint64_t kInfinity = 0x7FF0000000000000ull;
const uint64_t kQuietBit = 0x0008000000000000ull;
const uint64_t kDefaultNaN = 0xFFF8000000000000ull;  // x86's answer to an invalid operation
const int kMaxExponent = 0x7FF;

inline int exponent_field(uint64_t a) { return static_cast<int>(a >> 52) & kMaxExponent; }
inline bool is_nan(uint64_t a) { return (a & ~kSignBit) > kInfinity; }
inline bool is_inf(uint64_t a) { return (a & ~kSignBit) == kInfinity; }
inline bool is_zero(uint64_t a) { return (a & ~kSignBit) == 0; }

// The NaN an operation with a NaN operand gives: a's if it is one, else b's,
// made quiet.
inline uint64_t propagate_nan(uint64_t a, uint64_t b) {
  return (is_nan(a) ? a : b) | kQuietBit;
}

// A finite, nonzero double's magnitude as significand * 2^(exponent - 1075)
// with the significand's leading 1 at bit 52: subnormals are normalized here,
// their exponent going below 1.
void unpack_normalized(uint64_t a, int* exponent, uint64_t* significand);

// m shifted right by count, with every bit shifted out ORed into bit 0 (a
// sticky bit, enough for rounding to tell "above half" from "exactly half").
inline uint64_t shift_right_sticky(uint64_t m, int count) {
  if (count <= 0) return m;
  if (count >= 64) return m != 0;
  return (m >> count) | ((m << (64 - count)) != 0);
}

// The double nearest to (-1)^sign * m * 2^(exponent - 1085), m != 0: with
// m's leading 1 at bit 62, exponent is the biased exponent of the result
// before rounding. Ties go to even; overflow gives infinity, and results
// below the normal range are rounded as subnormals.
uint64_t round_pack(uint64_t sign, int exponent, uint64_t m);

}  // namespace mg_f64
