// LIBTEST.EXE: runs one group of checks per argument word.
//   vga | timer | keys | irq            checks, then "END <group>"
//   exit fatal|loaderr|writeerr|libexit  one of the library's exits
#include "tests/dos/libtest/libtest.h"
#include "vorn/display/screen.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "vorn/services/services.h"

namespace {

int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

struct Group {
    const char* name;
    void (*run)(void);
};

const Group kGroups[] = {
    {"vga", run_vga_checks},
    {"timer", run_timer_checks},
    {"keys", run_key_checks},
    {"irq", run_irq_checks},
};

}  // namespace

// The application's hooks, as the program's entry has them.
extern "C" {

void error_exit(const char* message) {
    services_stop();
    if (text_mode_active == 0) set_text_mode();
    if (message) printf("%s", message);
    process_exit(1);
}

const char* app_exit_message(void) { return 0; }

uint32_t app_timer_divisor(void) { return 16500; }

int libtest_main(int argc, char** argv) {
    // The exits leave with the machine as the library leaves it: no clock.
    if (argc == 3 && same(argv[1], "exit")) run_exit(argv[2]);
    clock_start();
    int status = 0;
    for (int k = 1; k < argc && status == 0; ++k) {
        const Group* group = 0;
        for (const Group& g : kGroups)
            if (same(argv[k], g.name)) group = &g;
        if (group) {
            group->run();
            printf("END %s\n", group->name);
        } else {
            printf("unknown group %s\n", argv[k]);
            status = 2;
        }
    }
    clock_stop();
    return status;
}

}  // extern "C"

PC_PROGRAM_ENTRY(libtest_main);
