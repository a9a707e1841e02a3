// Standard output's fate and standard error on the simulated PC: the host's
// streams, so a full disk, /dev/full or a file size limit shows as it would
// under DOS.
#include <stdio.h>

#include "vorn/pc/pc.h"

extern "C" {

uint8_t stdout_intact(void) {
    // fflush reports a failure of what it writes now; ferror one that an
    // earlier implicit flush met.
    int flushed = fflush(stdout);
    return (flushed == 0 && !ferror(stdout)) ? 1 : 0;
}

void stderr_line(const char* text) {
    fputs(text, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

}  // extern "C"
