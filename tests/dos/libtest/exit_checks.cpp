// The library's exits, one per run: each leaves the machine to CHECK.COM,
// which the test driver runs next.
#include "tests/dos/libtest/libtest.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/pc/libc.h"
#include "vorn/services/services.h"

namespace {

int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

void run_exit(const char* which) {
    library_init();
    check("exit setup", services_active == 1, "services active %u", services_active);
    if (same(which, "fatal")) {
        set_unchained_320x200();
        fatal_error_exit();
    } else if (same(which, "loaderr")) {
        set_unchained_320x240();
        file_load_error("SCORES.DAT");
    } else if (same(which, "writeerr")) {
        // Longer than the 17 characters the plain 40-byte buffer takes.
        set_mode_13h();
        file_write_error("A_LONGER_NAME_THAN_17.DAT");
    } else if (same(which, "libexit")) {
        // The mode set must come even when the flag claims text mode.
        set_unchained_320x240();
        text_mode_active = 1;
        library_exit();
    }
    printf("unknown exit %s\n", which);
}
