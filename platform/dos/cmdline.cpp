// The DOS command tail split into C arguments (see cmdline.h).
#include "platform/dos/cmdline.h"

extern "C" int dos_split_command_tail(const char* tail, int length, const char* program,
                                      char* text, char** argv) {
    if (length < 0) length = 0;
    if (length > DOS_TAIL_MAX) length = DOS_TAIL_MAX;
    int argc = 0;
    argv[argc++] = const_cast<char*>(program);
    int k = 0;
    for (;;) {
        while (k < length && (tail[k] == ' ' || tail[k] == '\t')) ++k;
        if (k >= length || tail[k] == '\r') break;
        if (argc >= DOS_ARGV_MAX) break;
        // Entered before any character is scanned, so a bare "" still counts as an argument.
        argv[argc++] = text;
        int quoted = 0;
        while (k < length && tail[k] != '\r') {
            char c = tail[k];
            // A quote only toggles the state and never ends the argument: a"b c"d gives the one
            // argument ab cd.
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                *text++ = c;
            }
            ++k;
        }
        *text++ = 0;
    }
    // 127 bytes hold at most 64 one-letter arguments, so argc is at most 65 and this null may take
    // the 66th pointer.
    argv[argc] = 0;
    return argc;
}
