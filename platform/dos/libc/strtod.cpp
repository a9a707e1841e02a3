// Decimal text to double, correctly rounded, and decimal text to integer.
// The double is found exactly: the digits become a big integer D and the
// value D * 10^E is divided out to 57 quotient bits plus a sticky remainder
// bit, which decide the rounding (half to even) without any floating-point
// arithmetic. Digits past the 800th significant one only feed the sticky
// bit: every rounding boundary of a double (a half-way point) has at most
// 767 significant digits, so no boundary can hide behind the dropped digits.
#include "bigint.h"
#include "mg_libc.h"

namespace {

using mg::Big;

enum { MAX_DIGITS = 800 };

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double from_bits(uint64_t bits) {
  double d;
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}

const uint64_t kInfinity = static_cast<uint64_t>(0x7FF) << 52;

// Bits of the double nearest to digits * 10^exp10 (digits without leading
// or trailing zeros, count > 0); sticky: nonzero digits were dropped after
// these.
uint64_t nearest(const char* digits, int count, int exp10, bool sticky) {
  int magnitude = count + exp10;  // value in [10^(magnitude-1), 10^magnitude)
  if (magnitude > 309) return kInfinity;  // >= 1e309
  if (magnitude < -323) return 0;         // < 1e-324, below half the least subnormal
  Big num, den;
  big_set_u64(&num, 0);
  for (int i = 0; i < count;) {
    uint32_t chunk = 0, scale = 1;
    for (int j = 0; j < 9 && i < count; ++j, ++i) {
      chunk = chunk * 10 + static_cast<uint32_t>(digits[i] - '0');
      scale *= 10;
    }
    big_mul_add(&num, scale, chunk);
  }
  big_set_u64(&den, 1);
  if (exp10 >= 0) big_mul_pow10(&num, exp10);
  else big_mul_pow10(&den, -exp10);
  // Scale so that q = floor(num * 2^shift / den) lies in [2^55, 2^57).
  int shift = 56 - (big_bit_length(&num) - big_bit_length(&den));
  if (shift >= 0) big_shift_left(&num, shift);
  else big_shift_left(&den, -shift);
  Big d = den;
  big_shift_left(&d, 56);
  uint64_t q = 0;
  for (int i = 56; i >= 0; --i) {
    q <<= 1;
    if (big_compare(&num, &d) >= 0) {
      big_subtract(&num, &d);
      q |= 1;
    }
    if (i > 0) big_shift_left(&num, 1);
  }
  sticky = sticky || !big_is_zero(&num);
  // value = (q + sticky fraction) * 2^-shift.
  int length = 64 - __builtin_clzll(q);
  int e2 = length - 1 - shift;    // value in [2^e2, 2^(e2+1))
  int lsb = e2 - 52;              // weight of the last mantissa bit
  if (lsb < -1074) lsb = -1074;   // subnormal
  int drop = lsb + shift;         // low bits of q below the mantissa
  if (drop >= 64) return 0;       // q < 2^57: below half the least subnormal
  uint64_t mant = q >> drop;
  uint64_t rest = q & ((static_cast<uint64_t>(1) << drop) - 1);
  uint64_t half = static_cast<uint64_t>(1) << (drop - 1);
  if (rest > half || (rest == half && (sticky || (mant & 1) != 0))) ++mant;
  const uint64_t hidden = static_cast<uint64_t>(1) << 52;
  if (mant == hidden << 1) {
    mant = hidden;
    ++lsb;
  }
  if (mant < hidden) return mant;  // subnormal (or zero): exponent field 0
  int biased = lsb + 1075;
  if (biased >= 0x7FF) return kInfinity;
  return (static_cast<uint64_t>(biased) << 52) | (mant - hidden);
}

}  // namespace

extern "C" double mg_strtod(const char* text, char** end) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  char digits[MAX_DIGITS];
  int count = 0;
  bool sticky = false;
  bool any = false;
  // Decimal exponent of the last kept digit; saturates far beyond any
  // exponent that matters so that absurdly long texts cannot overflow it.
  long exp10 = 0;
  const long kExpLimit = 100000000;
  for (; is_digit(*p); ++p) {
    any = true;
    if (count == 0 && *p == '0') continue;
    if (count < MAX_DIGITS) digits[count++] = *p;
    else {
      sticky |= *p != '0';
      if (exp10 < kExpLimit) ++exp10;
    }
  }
  if (*p == '.') {
    const char* q = p + 1;
    if (any || is_digit(*q)) {
      p = q;
      for (; is_digit(*p); ++p) {
        any = true;
        if (count == 0 && *p == '0') {
          if (exp10 > -kExpLimit) --exp10;
        } else if (count < MAX_DIGITS) {
          digits[count++] = *p;
          if (exp10 > -kExpLimit) --exp10;
        } else {
          sticky |= *p != '0';
        }
      }
    }
  }
  if (!any) {
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0.0;
  }
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool eneg = false;
    if (*q == '+' || *q == '-') eneg = *q++ == '-';
    if (is_digit(*q)) {
      long ev = 0;
      for (; is_digit(*q); ++q) {
        if (ev < kExpLimit) ev = ev * 10 + (*q - '0');
      }
      exp10 += eneg ? -ev : ev;
      p = q;
    }
  }
  if (end != nullptr) *end = const_cast<char*>(p);
  uint64_t bits = 0;
  if (count > 0) {
    while (digits[count - 1] == '0') {
      --count;
      ++exp10;
    }
    long e = exp10;
    if (e > 100000) e = 100000;
    if (e < -100000) e = -100000;
    bits = nearest(digits, count, static_cast<int>(e), sticky);
  }
  if (negative) bits |= static_cast<uint64_t>(1) << 63;
  return from_bits(bits);
}

extern "C" long mg_strtol(const char* text, char** end, int base) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    char c = p[2];
    bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex) {
      p += 2;
      base = 16;
    } else if (base == 0) {
      base = 8;  // "0x" with no hex digit: the "0" alone is the number
    }
  }
  if (base == 0) base = *p == '0' ? 8 : 10;
  if (base < 2 || base > 36) {
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0;
  }
  const unsigned long limit = static_cast<unsigned long>(__LONG_MAX__) + (negative ? 1 : 0);
  unsigned long acc = 0;
  bool any = false, overflow = false;
  for (;; ++p) {
    int d;
    char c = *p;
    if (is_digit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    any = true;
    unsigned long b = static_cast<unsigned long>(base);
    unsigned long ud = static_cast<unsigned long>(d);
    // Saturate rather than wrap: acc * b + d > limit.
    if (overflow || acc > (limit - ud) / b) overflow = true;
    else acc = acc * b + ud;
  }
  if (end != nullptr) *end = const_cast<char*>(any ? p : text);
  if (overflow) return negative ? -__LONG_MAX__ - 1L : __LONG_MAX__;
  return negative ? static_cast<long>(0 - acc) : static_cast<long>(acc);
}

extern "C" int mg_atoi(const char* text) { return static_cast<int>(mg_strtol(text, nullptr, 10)); }
