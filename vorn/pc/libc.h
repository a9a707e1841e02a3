// The C library functions the program uses: formatted output to standard
// output and into a buffer, decimal text to double, string length and copy,
// ASCII upper-casing. Each backend says where they come from in its own
// include folder, which the build puts on the include path.
#pragma once

#include <stddef.h>
#include <stdarg.h>
#include <pc_backend/libc.h>
