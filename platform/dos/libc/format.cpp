// Formatted output: the conversion engine behind mg_vsnprintf and mg_printf.
// %f is exact: the binary value's full decimal expansion is produced with
// big-integer arithmetic and rounded half to even on the exact value, so the
// text matches what the host C library prints, digit for digit.
#include "bigint.h"
#include "mg_libc.h"
#include "mg_format.h"

namespace mg {
namespace {

// Where the text goes: a buffer of `size` bytes, or standard output.
struct Out {
  char* buffer;  // null for standard output
  size_t size;
  size_t count;  // characters produced so far, stored or not
};

void put(Out* out, const char* text, size_t length) {
  if (out->buffer == nullptr) {
    mg_stdout_write(text, length);
  } else if (out->count + 1 < out->size) {
    size_t room = out->size - 1 - out->count;
    size_t stored = length < room ? length : room;
    for (size_t i = 0; i < stored; ++i) out->buffer[out->count + i] = text[i];
  }
  out->count += length;
}

void put_repeat(Out* out, char fill, size_t count) {
  char block[32];
  for (int i = 0; i < 32; ++i) block[i] = fill;
  while (count > 0) {
    size_t chunk = count < 32 ? count : 32;
    put(out, block, chunk);
    count -= chunk;
  }
}

// One directive (% and what follows it) as read from the format.
struct Conversion {
  bool left, plus, space, zero, alt;
  int width;
  int precision;  // -1: none given
  int length;     // the argument's size in bytes; 0: an int
  char letter;    // d, i, u, o, x, X, c, s, p, f, F, %, or one not known
};

// One field: [spaces][prefix][zeros][body][trailing zeros][spaces].
void put_field(Out* out, const Conversion& conversion, const char* prefix, size_t prefix_len,
               size_t zeros, const char* body, size_t body_len, size_t trailing_zeros,
               bool zero_pad) {
  size_t total = prefix_len + zeros + body_len + trailing_zeros;
  size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
  size_t pad = width > total ? width - total : 0;
  bool pad_with_zeros = zero_pad && conversion.zero;
  if (!conversion.left && !pad_with_zeros) put_repeat(out, ' ', pad);
  put(out, prefix, prefix_len);
  if (!conversion.left && pad_with_zeros) put_repeat(out, '0', pad);
  put_repeat(out, '0', zeros);
  put(out, body, body_len);
  put_repeat(out, '0', trailing_zeros);
  if (conversion.left) put_repeat(out, ' ', pad);
}

// Digits of value in base 10, 8 or 16, written backwards ending at `end`;
// returns the first digit (end itself for zero).
char* unsigned_digits(uint64_t value, int base, bool upper, char* end) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* at = end;
  if (base == 10) {
    // div64_small while the value needs 64 bits: no libgcc helper on the i386.
    while ((value >> 32) != 0) {
      uint32_t remainder;
      value = div64_small(value, 10, &remainder);
      *--at = static_cast<char>('0' + remainder);
    }
    uint32_t low = static_cast<uint32_t>(value);
    while (low != 0) {
      *--at = static_cast<char>('0' + low % 10);
      low /= 10;
    }
  } else {
    int shift = base == 16 ? 4 : 3;
    while (value != 0) {
      *--at = hex[value & static_cast<uint64_t>(base - 1)];
      value >>= shift;
    }
  }
  return at;
}

void put_integer(Out* out, const Conversion& conversion, uint64_t magnitude, bool negative) {
  char letter = conversion.letter;
  char digits[24];
  char* end = digits + sizeof digits;
  int base = letter == 'x' || letter == 'X' ? 16 : letter == 'o' ? 8 : 10;
  char* start = unsigned_digits(magnitude, base, letter == 'X', end);
  // Zero prints as "0" unless a precision of 0 asks for no digits at all.
  if (start == end && conversion.precision < 0) *--start = '0';
  size_t count = static_cast<size_t>(end - start);
  size_t zeros = 0;
  if (conversion.precision >= 0 && static_cast<size_t>(conversion.precision) > count)
    zeros = conversion.precision - count;
  // '#' with octal: the first digit printed is a zero.
  if (letter == 'o' && conversion.alt && zeros == 0 && (count == 0 || *start != '0')) zeros = 1;
  char prefix[2];
  size_t prefix_len = 0;
  if (letter == 'd' || letter == 'i') {
    if (negative) prefix[prefix_len++] = '-';
    else if (conversion.plus) prefix[prefix_len++] = '+';
    else if (conversion.space) prefix[prefix_len++] = ' ';
  } else if ((letter == 'x' || letter == 'X') && conversion.alt && magnitude != 0) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = letter;
  }
  put_field(out, conversion, prefix, prefix_len, zeros, start, count, 0, conversion.precision < 0);
}

void put_text(Out* out, const Conversion& conversion, const char* text) {
  int precision = conversion.precision;
  if (text == nullptr) text = (precision < 0 || precision >= 6) ? "(null)" : "";
  size_t length = 0;
  while (text[length] != '\0' && (precision < 0 || length < static_cast<size_t>(precision)))
    ++length;
  put_field(out, conversion, "", 0, 0, text, length, 0, false);
}

// ---- %f digits ----------------------------------------------------------

// Largest %f text kept in the digit buffer: 309 integer digits (plus one
// for a rounding carry), the point, and at most 1074 fraction digits (the
// exact expansion of a double never has more); further zeros are counted.
enum { FIXED_CAP = 1400 };

const uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                             100000, 1000000, 10000000, 100000000, 1000000000};

// Writes `count` decimal digits of chunk (leading zeros kept) at out.
void put_chunk(char* out, uint32_t chunk, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + chunk % 10);
    chunk /= 10;
  }
}

// The decimal digits of value at out ("0" for zero); returns how many.
size_t put_decimal(uint64_t value, char* out) {
  if (value == 0) {
    out[0] = '0';
    return 1;
  }
  char digits[24];
  char* end = digits + sizeof digits;
  char* start = unsigned_digits(value, 10, false, end);
  size_t count = static_cast<size_t>(end - start);
  for (size_t i = 0; i < count; ++i) out[i] = start[i];
  return count;
}

// A double's bits, the sign ignored, as mantissa * 2^exponent.
void split_double(uint64_t bits, uint64_t* mantissa, int* exponent) {
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  *mantissa = bits & ((static_cast<uint64_t>(1) << 52) - 1);
  if (biased == 0) {  // zero or subnormal: no implicit leading bit
    *exponent = -1074;
  } else {
    *mantissa |= static_cast<uint64_t>(1) << 52;
    *exponent = biased - 1075;
  }
}

// The digits of the integer mantissa * 2^exponent (exponent >= 0, up to
// 309 digits), converted in chunks of nine; returns how many.
size_t integer_digits(uint64_t mantissa, int exponent, char* out) {
  Big value;
  big_set_u64(&value, mantissa);
  big_shift_left(&value, exponent);
  uint32_t chunks[40];
  int count = 0;
  while (!big_is_zero(&value)) chunks[count++] = big_div_small(&value, 1000000000);
  // The top chunk is not zero: its digits start the number.
  size_t length = put_decimal(chunks[count - 1], out);
  for (int i = count - 2; i >= 0; --i, length += 9) put_chunk(out + length, chunks[i], 9);
  return length;
}

// A fraction below one in whole 32-bit limbs, its point above the top
// limb: each multiplication by 10^j carries the next j digits out of the
// top limb.
struct Fraction {
  Big value;
  int limbs;
  int low;  // limbs below this are zero: each x10^9 clears nine more bits
};

// numerator / 2^bits, for numerator < 2^bits.
void fraction_start(Fraction* fraction, uint64_t numerator, int bits) {
  fraction->limbs = (bits + 31) / 32;
  fraction->low = 0;
  big_set_u64(&fraction->value, numerator);
  big_shift_left(&fraction->value, fraction->limbs * 32 - bits);
  for (int i = fraction->value.used; i < fraction->limbs; ++i) fraction->value.limb[i] = 0;
}

// The next `count` digits (at most nine); *remains tells whether the
// fraction left over is not zero.
uint32_t fraction_next(Fraction* fraction, int count, bool* remains) {
  uint32_t* limb = fraction->value.limb;
  uint32_t multiplier = kPow10[count];
  uint32_t carry = 0;
  bool nonzero = false;
  while (fraction->low < fraction->limbs && limb[fraction->low] == 0) ++fraction->low;
  for (int i = fraction->low; i < fraction->limbs; ++i) {
    uint64_t product = static_cast<uint64_t>(limb[i]) * multiplier + carry;
    limb[i] = static_cast<uint32_t>(product);
    carry = static_cast<uint32_t>(product >> 32);
    nonzero |= limb[i] != 0;
  }
  *remains = nonzero;
  return carry;
}

// The fraction against one half: -1 below (zero included), 0 equal, 1 above.
int fraction_against_half(const Fraction* fraction) {
  const uint32_t* limb = fraction->value.limb;
  uint32_t top = limb[fraction->limbs - 1];
  if (top != 0x80000000u) return top > 0x80000000u ? 1 : -1;
  for (int i = fraction->low; i < fraction->limbs - 1; ++i) {
    if (limb[i] != 0) return 1;
  }
  return 0;
}

// Adds one in the last place of digits[0, count). Returns true when the
// carry ran through every digit and made a new leading 1 (count + 1 digits).
bool increment_digits(char* digits, size_t count) {
  size_t at = count;
  while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
  if (at > 0) {
    ++digits[at - 1];
    return false;
  }
  for (size_t i = count; i > 0; --i) digits[i] = digits[i - 1];
  digits[0] = '1';
  return true;
}

// The first `wanted` fraction digits of numerator / 2^bits, written after
// the *int_len integer digits at out and rounded half to even on the
// exact value (a carry may lengthen the integer digits: *int_len grows).
// Returns the fraction digits stored: fewer than wanted when the rest are
// all zeros.
size_t fraction_digits(uint64_t numerator, int bits, size_t wanted, char* out, size_t* int_len) {
  Fraction fraction;
  fraction_start(&fraction, numerator, bits);
  size_t count = 0;
  bool remains = numerator != 0;
  while (remains && count < wanted) {
    size_t left = wanted - count;
    int step = left < 9 ? static_cast<int>(left) : 9;
    put_chunk(out + *int_len + count, fraction_next(&fraction, step, &remains), step);
    count += step;
  }
  // The digits stop here; the fraction left over decides the last one.
  size_t stored = *int_len + count;
  int against_half = fraction_against_half(&fraction);
  bool last_odd = ((out[stored - 1] - '0') & 1) != 0;
  if (against_half > 0 || (against_half == 0 && last_odd)) {
    if (increment_digits(out, stored)) ++*int_len;
  }
  return count;
}

}  // namespace

size_t fixed_digits(uint64_t bits, int precision, char* out, size_t* int_len,
                    size_t* extra_zeros) {
  uint64_t mantissa;
  int exponent;
  split_double(bits, &mantissa, &exponent);
  size_t wanted = precision > 0 ? static_cast<size_t>(precision) : 0;
  size_t integer_count;
  size_t fraction_count = 0;
  if (mantissa == 0) {
    integer_count = put_decimal(0, out);
  } else if (exponent >= 0) {
    integer_count = integer_digits(mantissa, exponent, out);
  } else {
    int fraction_bits = -exponent;
    uint64_t integer = fraction_bits < 64 ? mantissa >> fraction_bits : 0;
    uint64_t numerator =
        fraction_bits < 64 ? mantissa & ((static_cast<uint64_t>(1) << fraction_bits) - 1) : mantissa;
    integer_count = put_decimal(integer, out);
    fraction_count = fraction_digits(numerator, fraction_bits, wanted, out, &integer_count);
  }
  *int_len = integer_count;
  *extra_zeros = wanted - fraction_count;
  return integer_count + fraction_count;
}

namespace {

void put_fixed(Out* out, const Conversion& conversion, uint64_t bits) {
  bool upper = conversion.letter == 'F';
  char prefix[1];
  size_t prefix_len = 0;
  if (bits >> 63) prefix[prefix_len++] = '-';
  else if (conversion.plus) prefix[prefix_len++] = '+';
  else if (conversion.space) prefix[prefix_len++] = ' ';
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    bool nan = (bits & ((static_cast<uint64_t>(1) << 52) - 1)) != 0;
    const char* word = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    put_field(out, conversion, prefix, prefix_len, 0, word, 3, 0, false);
    return;
  }
  int precision = conversion.precision < 0 ? 6 : conversion.precision;
  char digits[FIXED_CAP];
  size_t int_len, extra_zeros;
  size_t count = fixed_digits(bits, precision, digits, &int_len, &extra_zeros);
  // Insert the point after the integer digits.
  if (precision > 0 || conversion.alt) {
    for (size_t i = count; i > int_len; --i) digits[i] = digits[i - 1];
    digits[int_len] = '.';
    ++count;
  }
  put_field(out, conversion, prefix, prefix_len, 0, digits, count, extra_zeros, true);
}

// ---- reading a directive ------------------------------------------------

const char* read_flags(const char* at, Conversion* conversion) {
  for (;; ++at) {
    switch (*at) {
      case '-': conversion->left = true; break;
      case '+': conversion->plus = true; break;
      case ' ': conversion->space = true; break;
      case '0': conversion->zero = true; break;
      case '#': conversion->alt = true; break;
      default: return at;
    }
  }
}

// A decimal count at *at, which stops growing at nine digits (so it never
// overflows an int).
const char* read_count(const char* at, int* count) {
  while (*at >= '0' && *at <= '9') {
    if (*count < 100000000) *count = *count * 10 + (*at - '0');
    ++at;
  }
  return at;
}

// A width, given or '*': a negative '*' width means '-' and its magnitude.
const char* read_width(const char* at, va_list* args, Conversion* conversion) {
  if (*at != '*') return read_count(at, &conversion->width);
  int width = va_arg(*args, int);
  if (width < 0) {
    conversion->left = true;
    width = width == (-2147483647 - 1) ? 2147483647 : -width;
  }
  conversion->width = width;
  return at + 1;
}

// A '.' and a precision, given or '*': a negative '*' precision counts as
// none given.
const char* read_precision(const char* at, va_list* args, Conversion* conversion) {
  if (*at != '.') return at;
  ++at;
  conversion->precision = 0;
  if (*at != '*') return read_count(at, &conversion->precision);
  int precision = va_arg(*args, int);
  conversion->precision = precision < 0 ? -1 : precision;
  return at + 1;
}

// Length modifiers as the argument's size in bytes: 1 char, 2 short, 4 int
// (and a 32-bit long), 8 long long (and a 64-bit long); 'z', 'j', 't' by
// size. The two-letter ones come first.
struct LengthModifier {
  char first, second;  // second: 0 for a one-letter modifier
  int size;
};
const LengthModifier kLengthModifiers[] = {
    {'h', 'h', 1},
    {'h', 0, 2},
    {'l', 'l', sizeof(long long)},
    {'l', 0, sizeof(long)},
    {'z', 0, sizeof(size_t)},
    {'j', 0, sizeof(intmax_t)},
    {'t', 0, sizeof(ptrdiff_t)},
};

const char* read_length(const char* at, Conversion* conversion) {
  for (const LengthModifier& modifier : kLengthModifiers) {
    if (at[0] != modifier.first) continue;
    if (modifier.second == 0) {
      conversion->length = modifier.size;
      return at + 1;
    }
    if (at[1] == modifier.second) {
      conversion->length = modifier.size;
      return at + 2;
    }
  }
  return at;
}

// Reads the directive after its '%'; returns where the format goes on.
const char* read_conversion(const char* at, va_list* args, Conversion* conversion) {
  *conversion = {false, false, false, false, false, 0, -1, 0, '\0'};
  at = read_flags(at, conversion);
  at = read_width(at, args, conversion);
  at = read_precision(at, args, conversion);
  at = read_length(at, conversion);
  conversion->letter = *at;
  return *at != '\0' ? at + 1 : at;
}

// ---- converting the argument --------------------------------------------

// The next argument as the signed type of `length` bytes (0: int).
int64_t signed_argument(va_list* args, int length) {
  int64_t value;
  if (length == 8) value = va_arg(*args, long long);
  else value = va_arg(*args, int);
  if (length == 1) value = static_cast<signed char>(value);
  else if (length == 2) value = static_cast<short>(value);
  else if (length == 0 || length == 4) value = static_cast<int32_t>(value);
  return value;
}

// The next argument as the unsigned type of `length` bytes (0: unsigned).
uint64_t unsigned_argument(va_list* args, int length) {
  uint64_t value;
  if (length == 8) value = va_arg(*args, unsigned long long);
  else value = va_arg(*args, unsigned);
  if (length == 1) value = static_cast<unsigned char>(value);
  else if (length == 2) value = static_cast<unsigned short>(value);
  else if (length == 0 || length == 4) value = static_cast<uint32_t>(value);
  return value;
}

void put_pointer(Out* out, const Conversion& conversion, void* pointer) {
  if (pointer == nullptr) {
    Conversion text = conversion;
    text.precision = -1;
    put_field(out, text, "", 0, 0, "(nil)", 5, 0, false);
    return;
  }
  Conversion hex = conversion;
  hex.letter = 'x';
  hex.alt = true;
  put_integer(out, hex, reinterpret_cast<uintptr_t>(pointer), false);
}

// Takes the directive's argument and writes it; false when the letter is
// not one this library knows (nothing is written then).
bool put_conversion(Out* out, const Conversion& conversion, va_list* args) {
  switch (conversion.letter) {
    case 'd':
    case 'i': {
      int64_t value = signed_argument(args, conversion.length);
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      put_integer(out, conversion, magnitude, value < 0);
      return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      put_integer(out, conversion, unsigned_argument(args, conversion.length), false);
      return true;
    case 'c': {
      char character = static_cast<char>(va_arg(*args, int));
      put_field(out, conversion, "", 0, 0, &character, 1, 0, false);
      return true;
    }
    case 's':
      put_text(out, conversion, va_arg(*args, const char*));
      return true;
    case 'p':
      put_pointer(out, conversion, va_arg(*args, void*));
      return true;
    case 'f':
    case 'F': {
      double value = va_arg(*args, double);
      uint64_t bits;
      __builtin_memcpy(&bits, &value, sizeof bits);
      put_fixed(out, conversion, bits);
      return true;
    }
    case '%':
      put(out, "%", 1);
      return true;
    default:
      return false;
  }
}

}  // namespace

int format(char* buffer, size_t size, const char* fmt, va_list args) {
  Out out = {buffer, size, 0};
  va_list arguments;
  va_copy(arguments, args);
  const char* at = fmt;
  while (*at != '\0') {
    if (*at != '%') {
      const char* literal_end = at;
      while (*literal_end != '\0' && *literal_end != '%') ++literal_end;
      put(&out, at, static_cast<size_t>(literal_end - at));
      at = literal_end;
      continue;
    }
    const char* directive = at;
    Conversion conversion;
    at = read_conversion(at + 1, &arguments, &conversion);
    // Not a conversion this library knows: the text stands as written.
    if (!put_conversion(&out, conversion, &arguments))
      put(&out, directive, static_cast<size_t>(at - directive));
  }
  va_end(arguments);
  if (buffer != nullptr && size > 0) buffer[out.count < size ? out.count : size - 1] = '\0';
  return out.count > 0x7FFFFFFFu ? -1 : static_cast<int>(out.count);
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
