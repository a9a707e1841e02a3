// The formatting engine shared by the buffer and standard-output front ends.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace mg {

// Formats into buffer (at most size - 1 characters and a NUL), or onto
// standard output when buffer is null. Returns the full length, or -1 when
// it exceeds what an int holds.
int format(char* buffer, size_t size, const char* fmt, va_list args);

// The %f digits of the double with these bits (sign ignored): integer digits
// then `precision` fraction digits, rounded half to even on the exact value.
// Writes int_len + fraction digits to out (no point); *extra_zeros more
// fraction zeros follow that were not stored. Returns the digits stored.
// out needs 1400 bytes.
size_t fixed_digits(uint64_t bits, int precision, char* out, size_t* int_len,
                    size_t* extra_zeros);

}  // namespace mg
