// A double's bit pattern and back, for the tests that compare doubles bit
// for bit.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint64_t bits_of(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

inline double from_bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}
