// binary64 addition, subtraction and negation.
#include "f64_parts.h"
#include "mg_f64.h"

using namespace mg_f64;

extern "C" uint64_t mg_f64_add(uint64_t a, uint64_t b) {
  if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
  uint64_t sign_a = a & kSignBit, sign_b = b & kSignBit;
  if (is_inf(a)) return is_inf(b) && sign_a != sign_b ? kDefaultNaN : a;
  if (is_inf(b)) return b;
  if (is_zero(b)) return is_zero(a) ? (a & b) : a;  // -0 only for -0 + -0
  if (is_zero(a)) return b;

  // |a| >= |b| from here: the result takes a's sign.
  if ((a & ~kSignBit) < (b & ~kSignBit)) {
    uint64_t t = a;
    a = b;
    b = t;
  }
  int ea, eb;
  uint64_t ma, mb;
  unpack_normalized(a, &ea, &ma);
  unpack_normalized(b, &eb, &mb);
  // Ten bits below the significand for rounding; b's bits below those
  // only matter as a sticky bit. Whatever b loses to it, the difference
  // moves by at most one place to the left, so nine bits remain for the
  // rounding to read.
  ma <<= 10;
  mb = shift_right_sticky(mb << 10, ea - eb);
  uint64_t m = (a & kSignBit) == (b & kSignBit) ? ma + mb : ma - mb;
  if (m == 0) return 0;  // x - x is +0 when rounding to nearest
  return round_pack(a & kSignBit, ea, m);
}

extern "C" uint64_t mg_f64_sub(uint64_t a, uint64_t b) {
  // a - b is a + (-b), except that a NaN b keeps its sign.
  return mg_f64_add(a, is_nan(b) ? b : b ^ kSignBit);
}

extern "C" uint64_t mg_f64_neg(uint64_t a) { return a ^ kSignBit; }
