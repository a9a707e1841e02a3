// binary64 multiplication and division.
#include "f64_parts.h"
#include "mg_f64.h"

using namespace mg_f64;

namespace {

inline uint64_t mul32(uint32_t a, uint32_t b) { return static_cast<uint64_t>(a) * b; }

}  // namespace

extern "C" uint64_t mg_f64_mul(uint64_t a, uint64_t b) {
  if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
  uint64_t sign = (a ^ b) & kSignBit;
  if (is_inf(a) || is_inf(b))
    return is_zero(a) || is_zero(b) ? kDefaultNaN : sign | kInfinity;
  if (is_zero(a) || is_zero(b)) return sign;

  int ea, eb;
  uint64_t ma, mb;
  unpack_normalized(a, &ea, &ma);
  unpack_normalized(b, &eb, &mb);
  // The 106-bit product from 32 x 32-bit products (the high halves have 21
  // bits, so their cross sum cannot overflow).
  uint32_t a0 = static_cast<uint32_t>(ma), a1 = static_cast<uint32_t>(ma >> 32);
  uint32_t b0 = static_cast<uint32_t>(mb), b1 = static_cast<uint32_t>(mb >> 32);
  uint64_t cross = mul32(a0, b1) + mul32(a1, b0);
  uint64_t low = mul32(a0, b0);
  uint64_t low_sum = low + (cross << 32);
  uint64_t high = mul32(a1, b1) + (cross >> 32) + (low_sum < low);
  // Product bits 105..42 with the rest as the sticky bit: the leading 1
  // lands on bit 62 or 63.
  uint64_t m = (high << 22) | (low_sum >> 42) | ((low_sum & 0x3FFFFFFFFFFull) != 0);
  return round_pack(sign, ea + eb - 1023, m);
}

extern "C" uint64_t mg_f64_div(uint64_t a, uint64_t b) {
  if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
  uint64_t sign = (a ^ b) & kSignBit;
  if (is_inf(a)) return is_inf(b) ? kDefaultNaN : sign | kInfinity;
  if (is_inf(b)) return sign;
  if (is_zero(b)) return is_zero(a) ? kDefaultNaN : sign | kInfinity;
  if (is_zero(a)) return sign;

  int ea, eb;
  uint64_t ma, mb;
  unpack_normalized(a, &ea, &ma);
  unpack_normalized(b, &eb, &mb);
  int exponent = ea - eb + 1023;
  if (ma < mb) {
    ma <<= 1;
    --exponent;
  }
  // 63 quotient bits of ma / mb (in [1, 2)), one a step, by restoring
  // division; a remainder left over becomes the sticky bit.
  uint64_t q = 0, r = ma;
  for (int i = 0; i < 63; ++i) {
    q <<= 1;
    if (r >= mb) {
      r -= mb;
      q |= 1;
    }
    r <<= 1;
  }
  return round_pack(sign, exponent, q | (r != 0));
}
