// The double arithmetic libc_i386_check compares, written once and compiled
// twice (see libc_i386_doubles.h): LIBC_I386_SOFT selects the DOS build's
// side, its absence the host's.
#include "mg_f64.h"
#include "libc_i386_doubles.h"

#ifdef LIBC_I386_SOFT
#include "mg_libc.h"
#define DOUBLE_RESULTS soft_double_results
#define STRTOD_BITS soft_strtod_bits
#define READ_DOUBLE mg_strtod
#else
#include <stdlib.h>
#define DOUBLE_RESULTS host_double_results
#define STRTOD_BITS host_strtod_bits
#define READ_DOUBLE strtod
#endif

uint64_t STRTOD_BITS(const char* text, char** end) { return mg_f64_bits_of(READ_DOUBLE(text, end)); }

DoubleResults DOUBLE_RESULTS(uint64_t a_bits, uint64_t b_bits) {
  // volatile: each operation is done here, at run time, not folded away.
  volatile double a = mg_f64_from_bits(a_bits), b = mg_f64_from_bits(b_bits);
  DoubleResults r;
  r.sum = mg_f64_bits_of(a + b);
  r.difference = mg_f64_bits_of(a - b);
  r.product = mg_f64_bits_of(a * b);
  r.quotient = mg_f64_bits_of(a / b);
  r.negation = mg_f64_bits_of(-a);
  r.relations = (a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 | (a > b) << 4 |
                (a >= b) << 5 | __builtin_isunordered(a, b) << 6;
  double x = a;
  r.to_i32 = x > -2147483649.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : 0;
  r.to_u32 = x > -1.0 && x < 4294967296.0 ? static_cast<uint32_t>(x) : 0;
  r.to_i64 = x >= -9223372036854775808.0 && x < 9223372036854775808.0 ? static_cast<int64_t>(x) : 0;
  r.to_u64 = x > -1.0 && x < 18446744073709551616.0 ? static_cast<uint64_t>(x) : 0;
  volatile uint64_t i = b_bits;
  r.from_i32 = mg_f64_bits_of(static_cast<double>(static_cast<int32_t>(i)));
  r.from_u32 = mg_f64_bits_of(static_cast<double>(static_cast<uint32_t>(i)));
  r.from_i64 = mg_f64_bits_of(static_cast<double>(static_cast<int64_t>(i)));
  r.from_u64 = mg_f64_bits_of(static_cast<double>(i));
  return r;
}
