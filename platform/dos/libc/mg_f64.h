// IEEE binary64 arithmetic in integer code, for a DOS build that has no
// coprocessor to rely on. Every operand and result is a double's bit
// pattern. Results are rounded to nearest, ties to even; subnormals,
// infinities and signed zeros follow the binary64 rules.
//
// NaNs follow the x86 SSE unit, so that a host build and the DOS build
// agree even there: a NaN operand comes back quieted (the first operand's
// when both are NaNs), and an invalid operation (inf - inf, 0 * inf, 0 / 0,
// inf / inf) gives the default NaN 0xFFF8000000000000.
//
// Conversions to integers truncate toward zero. NaN and values whose
// truncation lies outside the type give the x86 "integer indefinite": the
// type's top bit alone (0x80000000, 0x8000000000000000), unsigned types too.
//
// The DOS build reaches these through the compiler's helper names
// (f64_names.cpp); the host tests call them directly.
#pragma once

#include <stdint.h>

extern "C" {

uint64_t mg_f64_add(uint64_t a, uint64_t b);
uint64_t mg_f64_sub(uint64_t a, uint64_t b);
uint64_t mg_f64_mul(uint64_t a, uint64_t b);
uint64_t mg_f64_div(uint64_t a, uint64_t b);
uint64_t mg_f64_neg(uint64_t a);

// The order of a and b.
enum { MG_F64_LESS = -1, MG_F64_EQUAL = 0, MG_F64_GREATER = 1, MG_F64_UNORDERED = 2 };
int mg_f64_compare(uint64_t a, uint64_t b);

uint64_t mg_f64_from_i32(int32_t value);
uint64_t mg_f64_from_u32(uint32_t value);
uint64_t mg_f64_from_i64(int64_t value);
uint64_t mg_f64_from_u64(uint64_t value);
int32_t mg_f64_to_i32(uint64_t a);
uint32_t mg_f64_to_u32(uint64_t a);
int64_t mg_f64_to_i64(uint64_t a);
uint64_t mg_f64_to_u64(uint64_t a);

}  // extern "C"

// A double's bit pattern and back, between the compiler's doubles and the
// routines above. Static, so that objects compiled with and without a
// coprocessor's calling convention each keep their own copy.
static inline uint64_t mg_f64_bits_of(double d) {
  uint64_t b;
  __builtin_memcpy(&b, &d, sizeof b);
  return b;
}

static inline double mg_f64_from_bits(uint64_t b) {
  double d;
  __builtin_memcpy(&d, &b, sizeof d);
  return d;
}
