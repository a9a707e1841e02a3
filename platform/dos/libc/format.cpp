// Formatted output: the conversion engine behind mg_vsnprintf and mg_printf.
// %f is exact: the binary value's full decimal expansion is produced with
// big-integer arithmetic and rounded half to even on the exact value, so the
// text matches what the host C library prints, digit for digit.
#include "bigint.h"
#include "mg_libc.h"
#include "mg_format.h"

namespace mg {
namespace {

struct Out {
  char* buffer;  // null for standard output
  size_t size;
  size_t count;
};

void put(Out* o, const char* s, size_t n) {
  if (o->buffer == nullptr) {
    mg_stdout_write(s, n);
  } else if (o->count + 1 < o->size) {
    size_t room = o->size - 1 - o->count;
    size_t k = n < room ? n : room;
    for (size_t i = 0; i < k; ++i) o->buffer[o->count + i] = s[i];
  }
  o->count += n;
}

void put_repeat(Out* o, char c, size_t n) {
  char block[32];
  for (int i = 0; i < 32; ++i) block[i] = c;
  while (n > 0) {
    size_t k = n < 32 ? n : 32;
    put(o, block, k);
    n -= k;
  }
}

struct Conversion {
  bool left, plus, space, zero, alt;
  int width;
  int precision;  // -1: none given
};

// One field: [spaces][prefix][zeros][body][trailing zeros][spaces].
void put_field(Out* o, const Conversion& sp, const char* prefix, size_t prefix_len, size_t zeros,
               const char* body, size_t body_len, size_t trailing_zeros, bool zero_pad) {
  size_t total = prefix_len + zeros + body_len + trailing_zeros;
  size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > total
                   ? static_cast<size_t>(sp.width) - total
                   : 0;
  if (!sp.left && !(zero_pad && sp.zero)) put_repeat(o, ' ', pad);
  put(o, prefix, prefix_len);
  if (!sp.left && zero_pad && sp.zero) put_repeat(o, '0', pad);
  put_repeat(o, '0', zeros);
  put(o, body, body_len);
  put_repeat(o, '0', trailing_zeros);
  if (sp.left) put_repeat(o, ' ', pad);
}

// Digits of v in base 10, 8 or 16, written backwards ending at `end`.
char* unsigned_digits(uint64_t v, int base, bool upper, char* end) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = end;
  if (base == 10) {
    while ((v >> 32) != 0) {
      uint32_t r;
      v = div64_small(v, 10, &r);
      *--p = static_cast<char>('0' + r);
    }
    uint32_t w = static_cast<uint32_t>(v);
    while (w != 0) {
      *--p = static_cast<char>('0' + w % 10);
      w /= 10;
    }
  } else {
    int shift = base == 16 ? 4 : 3;
    while (v != 0) {
      *--p = hex[v & static_cast<uint64_t>(base - 1)];
      v >>= shift;
    }
  }
  return p;
}

void put_integer(Out* o, const Conversion& sp, char conv, uint64_t magnitude, bool negative) {
  char digits[24];
  char* end = digits + sizeof digits;
  int base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : 10;
  char* start = unsigned_digits(magnitude, base, conv == 'X', end);
  // Zero prints as "0" unless a precision of 0 asks for no digits at all.
  if (start == end && sp.precision < 0) *--start = '0';
  size_t n = static_cast<size_t>(end - start);
  size_t zeros = 0;
  if (sp.precision >= 0 && static_cast<size_t>(sp.precision) > n) zeros = sp.precision - n;
  // '#' with octal: the first digit printed is a zero.
  if (conv == 'o' && sp.alt && zeros == 0 && (n == 0 || *start != '0')) zeros = 1;
  char prefix[2];
  size_t prefix_len = 0;
  if (conv == 'd' || conv == 'i') {
    if (negative) prefix[prefix_len++] = '-';
    else if (sp.plus) prefix[prefix_len++] = '+';
    else if (sp.space) prefix[prefix_len++] = ' ';
  } else if ((conv == 'x' || conv == 'X') && sp.alt && magnitude != 0) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = conv;
  }
  put_field(o, sp, prefix, prefix_len, zeros, start, n, 0, sp.precision < 0);
}

void put_text(Out* o, const Conversion& sp, const char* s) {
  if (s == nullptr) s = (sp.precision < 0 || sp.precision >= 6) ? "(null)" : "";
  size_t n = 0;
  while (s[n] != '\0' && (sp.precision < 0 || n < static_cast<size_t>(sp.precision))) ++n;
  put_field(o, sp, "", 0, 0, s, n, 0, false);
}

// Largest %f text kept in the digit buffer: 309 integer digits (plus one
// for a rounding carry), the point, and at most 1074 fraction digits (the
// exact expansion of a double never has more); further zeros are counted.
enum { FIXED_CAP = 1400 };

// Writes 'count' decimal digits of chunk (leading zeros kept) at p.
void put_chunk(char* p, uint32_t chunk, int count) {
  for (int i = count - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + chunk % 10);
    chunk /= 10;
  }
}

}  // namespace

size_t fixed_digits(uint64_t bits, int precision, char* out, size_t* int_len,
                    size_t* extra_zeros) {
  static const uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((static_cast<uint64_t>(1) << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= static_cast<uint64_t>(1) << 52;
    e = biased - 1075;
  }
  size_t ni = 0, nf = 0;  // integer and fraction digits in out
  size_t want = precision > 0 ? static_cast<size_t>(precision) : 0;
  if (m == 0) {
    out[ni++] = '0';
  } else if (e >= 0) {
    // An integer: m * 2^e, up to 309 digits, converted in chunks of nine.
    Big n;
    big_set_u64(&n, m);
    big_shift_left(&n, e);
    uint32_t chunks[40];
    int count = 0;
    while (!big_is_zero(&n)) chunks[count++] = big_div_small(&n, 1000000000);
    char first[10];
    char* f = unsigned_digits(chunks[count - 1], 10, false, first + 10);
    while (f < first + 10) out[ni++] = *f++;
    for (int i = count - 2; i >= 0; --i, ni += 9) put_chunk(out + ni, chunks[i], 9);
  } else {
    int k = -e;  // fraction bits
    uint64_t ip = k < 64 ? m >> k : 0;
    uint64_t fr = k < 64 ? m & ((static_cast<uint64_t>(1) << k) - 1) : m;
    if (ip == 0) {
      out[ni++] = '0';
    } else {
      char tmp[24];
      char* s = unsigned_digits(ip, 10, false, tmp + 24);
      while (s < tmp + 24) out[ni++] = *s++;
    }
    // The fraction fr / 2^k, aligned to the top of L limbs: each multiply
    // by 10^j then carries the next j digits out of the top limb.
    int limbs = (k + 31) / 32;
    Big f;
    big_set_u64(&f, fr);
    big_shift_left(&f, limbs * 32 - k);
    for (int i = f.used; i < limbs; ++i) f.limb[i] = 0;
    int low = 0;  // limbs below this are zero: each x10^9 clears nine bits
    bool nonzero = fr != 0;
    while (nonzero && nf < want) {
      size_t left = want - nf;
      int step = left < 9 ? static_cast<int>(left) : 9;
      uint32_t mul = kPow10[step];
      uint32_t carry = 0;
      nonzero = false;
      while (low < limbs && f.limb[low] == 0) ++low;
      for (int i = low; i < limbs; ++i) {
        uint64_t p = static_cast<uint64_t>(f.limb[i]) * mul + carry;
        f.limb[i] = static_cast<uint32_t>(p);
        carry = static_cast<uint32_t>(p >> 32);
        nonzero |= f.limb[i] != 0;
      }
      put_chunk(out + ni + nf, carry, step);
      nf += step;
    }
    if (nonzero) {
      // Digits stop here with a remainder r in (0, 1): round half to even.
      uint32_t top = f.limb[limbs - 1];
      bool up;
      if (top != 0x80000000u) {
        up = top > 0x80000000u;
      } else {
        bool rest = false;
        for (int i = low; i < limbs - 1; ++i) rest |= f.limb[i] != 0;
        up = rest || ((out[ni + nf - 1] - '0') & 1) != 0;
      }
      if (up) {
        size_t i = ni + nf;
        while (i > 0 && out[i - 1] == '9') out[--i] = '0';
        if (i > 0) {
          ++out[i - 1];
        } else {
          for (size_t j = ni + nf; j > 0; --j) out[j] = out[j - 1];
          out[0] = '1';
          ++ni;
        }
      }
    }
  }
  *int_len = ni;
  *extra_zeros = want - nf;
  return ni + nf;
}

namespace {

void put_fixed(Out* o, const Conversion& sp, bool upper, uint64_t bits) {
  char prefix[1];
  size_t prefix_len = 0;
  if (bits >> 63) prefix[prefix_len++] = '-';
  else if (sp.plus) prefix[prefix_len++] = '+';
  else if (sp.space) prefix[prefix_len++] = ' ';
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    bool nan = (bits & ((static_cast<uint64_t>(1) << 52) - 1)) != 0;
    const char* word = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    put_field(o, sp, prefix, prefix_len, 0, word, 3, 0, false);
    return;
  }
  int precision = sp.precision < 0 ? 6 : sp.precision;
  char digits[FIXED_CAP];
  size_t int_len, extra;
  size_t n = fixed_digits(bits, precision, digits, &int_len, &extra);
  // Insert the point after the integer digits.
  bool point = precision > 0 || sp.alt;
  if (point) {
    for (size_t i = n; i > int_len; --i) digits[i] = digits[i - 1];
    digits[int_len] = '.';
    ++n;
  }
  put_field(o, sp, prefix, prefix_len, 0, digits, n, extra, true);
}

}  // namespace

int format(char* buffer, size_t size, const char* fmt, va_list args) {
  Out o = {buffer, size, 0};
  va_list ap;
  va_copy(ap, args);
  const char* p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      const char* q = p;
      while (*q != '\0' && *q != '%') ++q;
      put(&o, p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    const char* spec_start = p++;
    Conversion sp = {false, false, false, false, false, 0, -1};
    for (;; ++p) {
      if (*p == '-') sp.left = true;
      else if (*p == '+') sp.plus = true;
      else if (*p == ' ') sp.space = true;
      else if (*p == '0') sp.zero = true;
      else if (*p == '#') sp.alt = true;
      else break;
    }
    if (*p == '*') {
      int w = va_arg(ap, int);
      if (w < 0) {
        sp.left = true;
        w = w == (-2147483647 - 1) ? 2147483647 : -w;
      }
      sp.width = w;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        if (sp.width < 100000000) sp.width = sp.width * 10 + (*p - '0');
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      sp.precision = 0;
      if (*p == '*') {
        int v = va_arg(ap, int);
        sp.precision = v < 0 ? -1 : v;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (sp.precision < 100000000) sp.precision = sp.precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    // Length as the argument's size in bytes: 1 char, 2 short, 4 int (and a
    // 32-bit long), 8 long long (and a 64-bit long); 'z', 'j', 't' by size.
    int length = 0;  // 0: int
    if (*p == 'h') {
      ++p;
      length = 2;
      if (*p == 'h') {
        ++p;
        length = 1;
      }
    } else if (*p == 'l') {
      ++p;
      length = sizeof(long);
      if (*p == 'l') {
        ++p;
        length = sizeof(long long);
      }
    } else if (*p == 'z') {
      ++p;
      length = sizeof(size_t);
    } else if (*p == 'j') {
      ++p;
      length = sizeof(intmax_t);
    } else if (*p == 't') {
      ++p;
      length = sizeof(ptrdiff_t);
    }
    char conv = *p;
    if (conv != '\0') ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        if (length == 8) v = va_arg(ap, long long);
        else v = va_arg(ap, int);
        if (length == 1) v = static_cast<signed char>(v);
        else if (length == 2) v = static_cast<short>(v);
        else if (length == 0 || length == 4) v = static_cast<int32_t>(v);
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        put_integer(&o, sp, conv, mag, v < 0);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t v;
        if (length == 8) v = va_arg(ap, unsigned long long);
        else v = va_arg(ap, unsigned);
        if (length == 1) v = static_cast<unsigned char>(v);
        else if (length == 2) v = static_cast<unsigned short>(v);
        else if (length == 0 || length == 4) v = static_cast<uint32_t>(v);
        put_integer(&o, sp, conv, v, false);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        put_field(&o, sp, "", 0, 0, &c, 1, 0, false);
        break;
      }
      case 's':
        put_text(&o, sp, va_arg(ap, const char*));
        break;
      case 'p': {
        void* v = va_arg(ap, void*);
        if (v == nullptr) {
          Conversion text = sp;
          text.precision = -1;
          put_field(&o, text, "", 0, 0, "(nil)", 5, 0, false);
        } else {
          Conversion hex = sp;
          hex.alt = true;
          put_integer(&o, hex, 'x', reinterpret_cast<uintptr_t>(v), false);
        }
        break;
      }
      case 'f':
      case 'F': {
        double d = va_arg(ap, double);
        uint64_t bits;
        __builtin_memcpy(&bits, &d, sizeof bits);
        put_fixed(&o, sp, conv == 'F', bits);
        break;
      }
      case '%':
        put(&o, "%", 1);
        break;
      default:
        // Not a conversion this library knows: the text stands as written.
        put(&o, spec_start, static_cast<size_t>(p - spec_start));
        break;
    }
  }
  va_end(ap);
  if (buffer != nullptr && size > 0) buffer[o.count < size ? o.count : size - 1] = '\0';
  return o.count > 0x7FFFFFFFu ? -1 : static_cast<int>(o.count);
}

}  // namespace mg

extern "C" int mg_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr) size = 0;
  char dummy;
  return mg::format(size > 0 ? buffer : &dummy, size, format, args);
}

extern "C" int mg_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = mg_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
