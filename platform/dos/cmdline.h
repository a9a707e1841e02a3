// The DOS command tail (PSP:80h) split into C arguments.
#pragma once

#include <stdint.h>

extern "C" {

enum {
    DOS_TAIL_MAX = 127,                   // bytes after the length byte
    DOS_ARGV_MAX = DOS_TAIL_MAX / 2 + 2,  // "MEMGAUGE", at most 64 arguments, the null
};

// Splits the first `length` bytes of `tail` (ending early at a CR) into
// arguments: blanks and tabs separate them; a double-quoted part keeps its
// blanks and loses its quotes; `""` alone is an empty argument; an open
// quote runs to the end. argv[0] is `program`, argv[argc] is null. `text`
// receives the arguments' characters (DOS_TAIL_MAX + DOS_ARGV_MAX bytes
// suffice); `argv` holds DOS_ARGV_MAX + 1 pointers. Returns argc.
int dos_split_command_tail(const char* tail, int length, const char* program,
                           char* text, char** argv);
}
