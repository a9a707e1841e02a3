// Service start and stop, and the library's start-up and exits.
#include "vorn/services/services.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/bios_clock.h"
#include "vorn/services/keyboard.h"
#include "vorn/display/screen.h"
#include "vorn/display/retrace.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/libc.h"

namespace {

const char kLoadPrefix[] = "\nError loading file '";
const char kLoadSuffix[] = "'\n";
const char kWritePrefix[] = "Error writing file '";
const char kWriteSuffix[] = "'\n";

// error_exit with prefix + name + suffix. The message is allocated at its
// full size, so a long name is printed whole (the block is never freed: the
// process ends here). Should the heap be exhausted, a 40-byte buffer takes
// the message instead: it holds a 16-character name for a load and a
// 17-character one for a write, and cuts a longer one.
[[noreturn]] void file_error(const char* prefix, size_t prefix_length,
                             const char* name, const char* suffix,
                             size_t suffix_length) {
    if (name == nullptr) name = "";
    size_t size = prefix_length + strlen(name) + suffix_length + 1;
    char fallback[40];
    char* message = static_cast<char*>(heap_alloc(size));
    if (message == nullptr) {
        message = fallback;
        size = sizeof fallback;
    }
    snprintf(message, size, "%s%s%s", prefix, name, suffix);
    error_exit(message);
}

}  // namespace

extern "C" {

volatile uint8_t services_active = 0;
const char no_retrace_message[] = "\nThe display gives no vertical retrace\n";
uint16_t code_alias_selector = 0;

void services_init(void) {
    services_active = 0;
    code_alias_selector = 0;
    frame_timer_init();
    bios_clock_init();
    keyboard_init();
    key_queue_init();
}

uint8_t services_start(uint16_t divisor) {
    // Starting again would save our own handlers as the previous ones and
    // lose the originals for good.
    if (services_active != 0) return 1;
    // The frame's length in timer clocks, for the BIOS clock to book the
    // frame timer's periods at what they last.
    bios_clock_measure_frame();
    // The install puts its handler in place a frame before its first load;
    // a BIOS tick in that frame would reach it and count as a frame (and a
    // frame's booking). Such a tick is let go by first, to the BIOS.
    for (uint32_t n = bios_clock_retraces_before_install(); n != 0; --n)
        if (!wait_vertical_retrace_start()) break;
    if (!frame_timer_install(divisor)) return 0;
    keyboard_install();
    key_flush();
    // After the flush: an Esc pressed during the start is not reported.
    escape_flag = 0;
    services_active = 1;
    return 1;
}

void services_stop(void) {
    if (services_active != 0) {
        // Interrupts off from the reading of the count to the load of the
        // standard rate, so that no tick falls between them.
        uint32_t saved = irq_save_disable();
        uint32_t short_of_tick = bios_clock_hand_back();
        frame_timer_remove();
        irq_restore(saved);
        bios_clock_realign(short_of_tick);
        // Bytes still pending become events while the handler is in place.
        key_translate();
        keyboard_remove();
    }
    services_active = 0;
}

void code_alias_create(void) {
    uint16_t alias = 0;
    if (dpmi_create_alias(code_selector(), &alias)) code_alias_selector = alias;
}

void library_init(void) {
    if (!services_start(static_cast<uint16_t>(app_timer_divisor()))) error_exit(no_retrace_message);
    code_alias_create();
}

void library_exit(void) {
    services_stop();
    set_text_mode();  // always, whatever text_mode_active says
    process_exit(0);
}

void fatal_error_exit(void) {
    services_stop();
    if (text_mode_active == 0) set_text_mode();
    printf("\nFatal Error - TERMINATING\n");
    process_exit(1);
}

void file_load_error(const char* name) {
    file_error(kLoadPrefix, sizeof(kLoadPrefix) - 1, name, kLoadSuffix,
               sizeof(kLoadSuffix) - 1);
}

void file_write_error(const char* name) {
    file_error(kWritePrefix, sizeof(kWritePrefix) - 1, name, kWriteSuffix,
               sizeof(kWriteSuffix) - 1);
}

}  // extern "C"
