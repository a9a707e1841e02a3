// The helper names g++ calls for double arithmetic when it compiles without
// a coprocessor (-msoft-float), mapped onto the binary64 routines of
// mg_f64.h. For the DOS build only: on the host the hardware does this.
//
// The comparisons answer as the compiler expects: __eqdf2 and __nedf2 zero
// for equal, __ltdf2 negative, __ledf2 at most zero, __gtdf2 positive,
// __gedf2 at least zero for a true comparison; each false when either
// operand is a NaN, and __unorddf2 nonzero then.
#include "mg_f64.h"

namespace {

inline uint64_t bits(double d) { return mg_f64_bits_of(d); }
inline double value(uint64_t b) { return mg_f64_from_bits(b); }

// Unordered counts as "greater" for the <, <=, ==, != helpers ...
inline int order_or_greater(double a, double b) {
  int order = mg_f64_compare(bits(a), bits(b));
  return order == MG_F64_UNORDERED ? MG_F64_GREATER : order;
}

// ... and as "less" for the >, >= ones.
inline int order_or_less(double a, double b) {
  int order = mg_f64_compare(bits(a), bits(b));
  return order == MG_F64_UNORDERED ? MG_F64_LESS : order;
}

}  // namespace

extern "C" {

double __adddf3(double a, double b) { return value(mg_f64_add(bits(a), bits(b))); }
double __subdf3(double a, double b) { return value(mg_f64_sub(bits(a), bits(b))); }
double __muldf3(double a, double b) { return value(mg_f64_mul(bits(a), bits(b))); }
double __divdf3(double a, double b) { return value(mg_f64_div(bits(a), bits(b))); }
double __negdf2(double a) { return value(mg_f64_neg(bits(a))); }

int __eqdf2(double a, double b) { return order_or_greater(a, b); }
int __nedf2(double a, double b) { return order_or_greater(a, b); }
int __ltdf2(double a, double b) { return order_or_greater(a, b); }
int __ledf2(double a, double b) { return order_or_greater(a, b); }
int __gtdf2(double a, double b) { return order_or_less(a, b); }
int __gedf2(double a, double b) { return order_or_less(a, b); }
int __unorddf2(double a, double b) {
  return mg_f64_compare(bits(a), bits(b)) == MG_F64_UNORDERED;
}

double __floatsidf(int32_t i) { return value(mg_f64_from_i32(i)); }
double __floatunsidf(uint32_t i) { return value(mg_f64_from_u32(i)); }
double __floatdidf(int64_t i) { return value(mg_f64_from_i64(i)); }
double __floatundidf(uint64_t i) { return value(mg_f64_from_u64(i)); }
int32_t __fixdfsi(double a) { return mg_f64_to_i32(bits(a)); }
uint32_t __fixunsdfsi(double a) { return mg_f64_to_u32(bits(a)); }
int64_t __fixdfdi(double a) { return mg_f64_to_i64(bits(a)); }
uint64_t __fixunsdfdi(double a) { return mg_f64_to_u64(bits(a)); }

}  // extern "C"
