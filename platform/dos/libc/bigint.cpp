// Big-integer arithmetic for the exact double <-> decimal conversions.
// Only 32x32->64 products and 64/32 divisions with a 32-bit quotient are used,
// which the i386 does in single instructions.
#include "bigint.h"

namespace mg {

// 10^9 is the largest power of ten that fits a 32-bit limb.
static const uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

// Restores the rule that the top limb in use is nonzero, which big_bit_length and big_compare rely
// on.
static void trim(Big* b) {
  while (b->used > 0 && b->limb[b->used - 1] == 0) --b->used;
}

void big_set_u64(Big* b, uint64_t value) {
  b->limb[0] = static_cast<uint32_t>(value);
  b->limb[1] = static_cast<uint32_t>(value >> 32);
  b->used = 2;
  trim(b);
}

bool big_is_zero(const Big* b) { return b->used == 0; }

// Zero returns early because __builtin_clz is undefined for 0. 2^32 has limbs {0, 1}: 1 * 32 + (32
// - 31) = 33.
int big_bit_length(const Big* b) {
  if (b->used == 0) return 0;
  return (b->used - 1) * 32 + (32 - __builtin_clz(b->limb[b->used - 1]));
}

// The product plus carry cannot exceed 64 bits. When b is zero the loop is skipped and add becomes
// its first limb. m must be nonzero, as nothing is trimmed here.
void big_mul_add(Big* b, uint32_t m, uint32_t add) {
  uint32_t carry = add;
  for (int i = 0; i < b->used; ++i) {
    uint64_t p = static_cast<uint64_t>(b->limb[i]) * m + carry;
    b->limb[i] = static_cast<uint32_t>(p);
    carry = static_cast<uint32_t>(p >> 32);
  }
  if (carry != 0 && b->used < BIG_LIMBS) b->limb[b->used++] = carry;
}

// k = 20 multiplies by 10^9 twice, then by 10^2.
void big_mul_pow10(Big* b, int k) {
  while (k >= 9) {
    big_mul_add(b, kPow10[9], 0);
    k -= 9;
  }
  if (k > 0) big_mul_add(b, kPow10[k], 0);
}

// Long division from the top limb: each remainder is below d, so it meets div64_32's precondition
// as the next high word. d must be nonzero.
uint32_t big_div_small(Big* b, uint32_t d) {
  uint32_t rem = 0;
  for (int i = b->used - 1; i >= 0; --i) b->limb[i] = div64_32(rem, b->limb[i], d, &rem);
  trim(b);
  return rem;
}

void big_shift_left(Big* b, int bits) {
  if (b->used == 0 || bits <= 0) return;
  int words = bits / 32;
  int s = bits % 32;
  int n = b->used + words + 1;
  if (n > BIG_LIMBS) n = BIG_LIMBS;  // callers size their values to fit
  // Going downward lets the shift work in place, since each limb reads only itself or lower ones.
  for (int i = n - 1; i >= 0; --i) {
    int src = i - words;
    uint32_t hi = (src >= 0 && src < b->used) ? b->limb[src] : 0;
    uint32_t lo = (src - 1 >= 0 && src - 1 < b->used) ? b->limb[src - 1] : 0;
    // s == 0 is separate because shifting a 32-bit value by 32 is undefined.
    b->limb[i] = s == 0 ? hi : (hi << s) | (lo >> (32 - s));
  }
  b->used = n;
  trim(b);
}

int big_compare(const Big* a, const Big* b) {
  if (a->used != b->used) return a->used < b->used ? -1 : 1;
  for (int i = a->used - 1; i >= 0; --i) {
    if (a->limb[i] != b->limb[i]) return a->limb[i] < b->limb[i] ? -1 : 1;
  }
  return 0;
}

void big_subtract(Big* a, const Big* b) {
  uint32_t borrow = 0;
  for (int i = 0; i < a->used; ++i) {
    uint32_t bi = i < b->used ? b->limb[i] : 0;
    uint64_t d = static_cast<uint64_t>(a->limb[i]) - bi - borrow;
    a->limb[i] = static_cast<uint32_t>(d);
    // A negative difference wraps and sets bit 63: 0 - 1 stores 0xFFFFFFFF and borrows 1.
    borrow = static_cast<uint32_t>(d >> 63);
  }
  trim(a);
}

}  // namespace mg
