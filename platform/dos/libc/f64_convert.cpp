// Conversions between binary64 and the 32- and 64-bit integers.
#include "f64_parts.h"
#include "mg_f64.h"

using namespace mg_f64;

namespace {

uint64_t from_magnitude(uint64_t sign, uint64_t magnitude) {
  if (magnitude == 0) return 0;
  // magnitude * 2^0 is magnitude * 2^(1085 - 1085).
  return round_pack(sign, 1085, magnitude);
}

// The magnitude of a truncated toward zero, when it is below 2^bits; else
// false (NaN, infinity, too large).
bool truncated_magnitude(uint64_t a, int bits, uint64_t* magnitude) {
  int e = exponent_field(a);
  if (e == kMaxExponent || e - 1023 >= bits) return false;
  if (e < 1023) {
    *magnitude = 0;  // |a| < 1
    return true;
  }
  uint64_t m = (a & kFraction) | kImplicit;
  int shift = e - 1075;
  *magnitude = shift >= 0 ? m << shift : m >> -shift;
  return true;
}

// a truncated into a signed type of the given width; out of range gives the
// type's lowest value, its "integer indefinite".
int64_t to_signed(uint64_t a, int bits) {
  uint64_t indefinite = 1ull << (bits - 1);
  uint64_t magnitude;
  if (!truncated_magnitude(a, bits - 1, &magnitude)) return static_cast<int64_t>(0 - indefinite);
  return (a & kSignBit) ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// The same for an unsigned type: the range is (-1, 2^bits).
uint64_t to_unsigned(uint64_t a, int bits) {
  uint64_t indefinite = 1ull << (bits - 1);
  uint64_t magnitude;
  if (!truncated_magnitude(a, bits, &magnitude)) return indefinite;
  if ((a & kSignBit) && magnitude != 0) return indefinite;
  return magnitude;
}

}  // namespace

extern "C" uint64_t mg_f64_from_i64(int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  return value < 0 ? from_magnitude(kSignBit, 0 - bits) : from_magnitude(0, bits);
}

extern "C" uint64_t mg_f64_from_u64(uint64_t value) { return from_magnitude(0, value); }
extern "C" uint64_t mg_f64_from_i32(int32_t value) { return mg_f64_from_i64(value); }
extern "C" uint64_t mg_f64_from_u32(uint32_t value) { return from_magnitude(0, value); }

extern "C" int32_t mg_f64_to_i32(uint64_t a) { return static_cast<int32_t>(to_signed(a, 32)); }
extern "C" int64_t mg_f64_to_i64(uint64_t a) { return to_signed(a, 64); }
extern "C" uint32_t mg_f64_to_u32(uint64_t a) { return static_cast<uint32_t>(to_unsigned(a, 32)); }
extern "C" uint64_t mg_f64_to_u64(uint64_t a) { return to_unsigned(a, 64); }
