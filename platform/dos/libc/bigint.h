// Unsigned big integers in 32-bit limbs, least significant first, for the
// exact conversions between binary doubles and decimal text. Large enough for
// 10^1130 shifted by 64 bits, the largest value strtod needs.
#pragma once

#include <stdint.h>

namespace mg {

enum { BIG_LIMBS = 128 };

struct Big {
  uint32_t limb[BIG_LIMBS];
  int used;  // limbs in use; limb[used - 1] is nonzero unless used == 0
};

// (hi:lo) / d for hi < d: the quotient fits 32 bits. On the i386 this is one
// DIVL, so no 64-bit division helper from libgcc is needed.
inline uint32_t div64_32(uint32_t hi, uint32_t lo, uint32_t d, uint32_t* rem) {
#if defined(__i386__)
  uint32_t q, r;
  __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  uint64_t n = (static_cast<uint64_t>(hi) << 32) | lo;
  *rem = static_cast<uint32_t>(n % d);
  return static_cast<uint32_t>(n / d);
#endif
}

// n / d for any 64-bit n and 32-bit d, built from div64_32.
inline uint64_t div64_small(uint64_t n, uint32_t d, uint32_t* rem) {
  uint32_t hi = static_cast<uint32_t>(n >> 32);
  uint32_t qh = hi / d;
  uint32_t rh = hi % d;
  uint32_t ql = div64_32(rh, static_cast<uint32_t>(n), d, rem);
  return (static_cast<uint64_t>(qh) << 32) | ql;
}

void big_set_u64(Big* b, uint64_t value);
bool big_is_zero(const Big* b);
int big_bit_length(const Big* b);
// b = b * m + add.
void big_mul_add(Big* b, uint32_t m, uint32_t add);
// b = b * 10^k.
void big_mul_pow10(Big* b, int k);
// b = b / d; returns the remainder.
uint32_t big_div_small(Big* b, uint32_t d);
void big_shift_left(Big* b, int bits);
// -1, 0, 1 as a <, =, > b.
int big_compare(const Big* a, const Big* b);
// a = a - b for a >= b.
void big_subtract(Big* a, const Big* b);

}  // namespace mg
