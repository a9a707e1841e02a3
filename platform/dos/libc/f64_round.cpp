// Unpacking operands and rounding results: what every binary64 routine
// goes through (f64_parts.h).
#include "f64_parts.h"

namespace mg_f64 {

void unpack_normalized(uint64_t a, int* exponent, uint64_t* significand) {
  int e = exponent_field(a);
  uint64_t m = a & kFraction;
  if (e == 0) {
    int shift = __builtin_clzll(m) - 11;
    m <<= shift;
    e = 1 - shift;
  } else {
    m |= kImplicit;
  }
  *exponent = e;
  *significand = m;
}

uint64_t round_pack(uint64_t sign, int exponent, uint64_t m) {
  // Leading 1 to bit 62: 53 significand bits (62..10) and 10 below them.
  if (m >> 63) {
    m = shift_right_sticky(m, 1);
    ++exponent;
  } else {
    int shift = __builtin_clzll(m) - 1;
    m <<= shift;
    exponent -= shift;
  }
  if (exponent >= kMaxExponent) return sign | kInfinity;
  if (exponent < 1) {
    // Subnormal: the scale of exponent 1 without the leading 1.
    m = shift_right_sticky(m, 1 - exponent);
    exponent = 1;
  }
  uint32_t rest = static_cast<uint32_t>(m) & 0x3FF;
  m >>= 10;
  if (rest > 0x200 || (rest == 0x200 && (m & 1))) ++m;
  // m holds the leading 1 at bit 52 for a normal (or gains it by rounding
  // up a subnormal, or moves to bit 53 when rounding carries): adding it to
  // the exponent field carries into the field exactly as the value does,
  // up to infinity from the largest finite value.
  return sign | ((static_cast<uint64_t>(exponent - 1) << 52) + m);
}

}  // namespace mg_f64
