// The order of two binary64 values: NaNs are unordered with everything,
// and the two zeros are equal.
#include "f64_parts.h"
#include "mg_f64.h"

using namespace mg_f64;

extern "C" int mg_f64_compare(uint64_t a, uint64_t b) {
  if (is_nan(a) || is_nan(b)) return MG_F64_UNORDERED;
  if (a == b || (is_zero(a) && is_zero(b))) return MG_F64_EQUAL;
  bool negative_a = (a & kSignBit) != 0, negative_b = (b & kSignBit) != 0;
  if (negative_a != negative_b) return negative_a ? MG_F64_LESS : MG_F64_GREATER;
  // Same sign: the bit patterns order as the magnitudes do.
  bool a_larger = a > b;
  return a_larger != negative_a ? MG_F64_GREATER : MG_F64_LESS;
}
