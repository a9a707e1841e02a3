// Double arithmetic on both sides of libc_i386_check, as bit patterns:
// libc_i386_doubles.cpp is compiled twice for the 32-bit host, once with
// the DOS build's -msoft-float (the arithmetic goes to the runtime's
// helpers, decimal text to mg_strtod) and once with SSE2 (the host's
// hardware and C library). A double returned from one side could not reach
// the other as a double: without a coprocessor it comes back in EDX:EAX,
// from the host C library on the x87 stack.
#pragma once

#include <stdint.h>

// Every result compared for one pair of operands. relations: bit 0 a < b,
// 1 a <= b, 2 a == b, 3 a != b, 4 a > b, 5 a >= b, 6 unordered. The
// conversions of a to integers are 0 where C leaves them undefined; those
// from integers take b's bits as the integer.
struct DoubleResults {
  uint64_t sum, difference, product, quotient, negation;
  unsigned relations;
  int32_t to_i32;
  uint32_t to_u32;
  int64_t to_i64;
  uint64_t to_u64;
  uint64_t from_i32, from_u32, from_i64, from_u64;
};

DoubleResults soft_double_results(uint64_t a, uint64_t b);
DoubleResults host_double_results(uint64_t a, uint64_t b);
uint64_t soft_strtod_bits(const char* text, char** end);  // mg_strtod
uint64_t host_strtod_bits(const char* text, char** end);  // the host C library's
