// MEMGAUGE's entry: the command line, the run sequence, the early exits and
// the general error exit.
#include "app/entry.h"
#include "app/decimal.h"
#include "app/measurement.h"
#include "app/report.h"
#include "app/settings.h"
#include "vorn/display/adapter.h"
#include "vorn/display/screen.h"
#include "vorn/display/vesa.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "vorn/services/services.h"

namespace {

const char banner_text[] =
    "\nMEMGAUGE v1.30 - A VORN Utility - Copyright (c) the VORN developers\n\n";

const char illegal_argument_format[] = "\nIllegal argument: %s\n";
const char no_vga_message[] = "\nMEMGAUGE needs a VGA display adapter\n";
const char monochrome_mode_message[] =
    "\nMEMGAUGE needs the VGA in colour mode; type MODE CO80 first\n";
const char output_lost_message[] = "MEMGAUGE: the report could not be written in full";

// ASCII only: a locale or a byte above 127 must not change which option an
// argument names.
char fold_upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The option-letter check; the letter's own handler checks the rest.
int is_option_letter(char c) {
    for (int k = 0; option_letters[k] != 0; ++k)
        if (option_letters[k] == c) return 1;
    return 0;
}

struct VideoModeEntry {
    int32_t value;   // the mode number's hexadecimal digits read as decimal
    int32_t mode;
};

const VideoModeEntry video_modes[] = {
    {13, 0x13}, {100, 0x100}, {101, 0x101}, {103, 0x103}, {105, 0x105}, {107, 0x107},
};

}  // namespace

extern "C" {

const char option_letters[8] = "HCRWMVS";

int print_banner(void) {
    return printf("%s", banner_text);
}

void print_usage(void) {
    printf("Usage: MEMGAUGE [options]\n\n");
    printf("-h          Displays this help screen\n");
    printf("-c[speed]   Sets the CPU speed setting (defaults to 66.67 Mhz)\n");
    printf("-r[frames]  Reproduces MEMGAUGE read results from other video cards\n");
    printf("-w[frames]  Reproduces MEMGAUGE write results from other video cards\n");
    printf("-m          Measures the performance of main memory instead of video memory\n");
    printf("-v[mode]    Selects the video mode to be tested\n");
    printf("-s          Selects the short ouput format\n");
    printf("\nSee the documentation for details\n");
}

namespace {

// Every exit's last step, after its clean-up: `status`, unless standard
// output lost part of what was printed (a full disk, a failed device); then
// 1, so that a batch file's IF ERRORLEVEL 1 catches the loss, and a line on
// standard error. Where that cannot take the line either, the status alone
// tells.
int exit_status(int status) {
    if (stdout_intact()) return status;
    stderr_line(output_lost_message);
    return 1;
}

// The exits' one order: services stopped, text mode, the message, status 1.
// The message is printed through `format`, so a per-cent sign in the text
// itself is no conversion, and an argument of any length is printed whole.
[[noreturn]] void leave_with_error(const char* format, const char* text) {
    services_stop();
    if (text_mode_active == 0) set_text_mode();
    if (text) printf(format, text);
    process_exit(exit_status(1));
}

}  // namespace

void error_exit(const char* message) {
    leave_with_error("%s", message);
}

void illegal_argument(const char* arg) {
    print_banner();
    print_usage();
    leave_with_error(illegal_argument_format, arg);
}

const char* app_exit_message(void) {
    return 0;
}

uint32_t app_timer_divisor(void) {
    return 16500;
}

int find_option(char letter, int argc, char** argv) {
    char wanted = fold_upper(letter);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') illegal_argument(arg);
        // A lone prefix has its terminating null here, which is no letter.
        char found = fold_upper(arg[1]);
        if (!is_option_letter(found)) illegal_argument(arg);
        if (found == wanted) return i;
    }
    return 0;
}

void option_help(const char* arg) {
    if (strlen(arg) > 2) illegal_argument(arg);
    print_banner();
    print_usage();
    error_exit(app_exit_message());
}

void option_cpu_speed(const char* arg) {
    double value = read_decimal_real(arg + 2);
    if (is_zero_double(value)) illegal_argument(arg);
    cpu_mhz = value;
}

void option_write_frames(const char* arg) {
    if (strlen(arg) > 6) illegal_argument(arg);
    int32_t value = read_decimal_int(arg + 2);
    if (value == 0) illegal_argument(arg);
    RunResults.write_frames = (double)value;
    measure_enabled = 0;
}

void option_read_frames(const char* arg) {
    if (strlen(arg) > 6) illegal_argument(arg);
    int32_t value = read_decimal_int(arg + 2);
    if (value == 0) illegal_argument(arg);
    RunResults.read_frames = (double)value;
    measure_enabled = 0;
}

void option_main_memory(const char* arg) {
    if (strlen(arg) > 2) illegal_argument(arg);
    RunResults.main_memory = 1;
}

void option_video_mode(const char* arg) {
    int32_t value = read_decimal_int(arg + 2);
    const VideoModeEntry* entry = 0;
    for (const VideoModeEntry& candidate : video_modes)
        if (candidate.value == value) entry = &candidate;
    if (!entry) illegal_argument(arg);
    test_mode = entry->mode;
    // Checked now, even when no measurement follows, so that a missing VESA
    // BIOS is reported before anything else happens.
    if (test_mode != 0x13) {
        uint16_t version = 0;
        uint16_t memory_kb = 0;
        if (!vesa_detect(&version, &memory_kb))
            error_exit("\nVESA Bios Extensions not found\n");
    }
}

void option_short_output(const char* arg) {
    if (strlen(arg) > 2) illegal_argument(arg);
    RunResults.short_output = 1;
}

void handle_options(int argc, char** argv) {
    int i;
    // Help first: its search validates the line up to the first H option word
    // and no further.
    if ((i = find_option('H', argc, argv)) != 0) option_help(argv[i]);
    if ((i = find_option('C', argc, argv)) != 0) option_cpu_speed(argv[i]);
    if ((i = find_option('W', argc, argv)) != 0) option_write_frames(argv[i]);
    if ((i = find_option('R', argc, argv)) != 0) option_read_frames(argv[i]);
    if ((i = find_option('M', argc, argv)) != 0) option_main_memory(argv[i]);
    if ((i = find_option('V', argc, argv)) != 0) option_video_mode(argv[i]);
    if ((i = find_option('S', argc, argv)) != 0) option_short_output(argv[i]);
}

void check_display(void) {
    if (!vga_present()) error_exit(no_vga_message);
    // In a monochrome mode the retrace cannot be read at 0x3DA, and mode 13h
    // would leave a monochrome monitor without a picture.
    if (!vga_colour_addressing()) error_exit(monochrome_mode_message);
}

int memgauge_main(int argc, char** argv) {
    handle_options(argc, argv);
    // Help and the option errors work on any adapter; everything after
    // this needs a VGA in a colour mode.
    check_display();

    code_alias_create();
    if (!services_start((uint16_t)(app_timer_divisor() & 0xFFFF))) error_exit(no_retrace_message);
    if (measure_enabled) run_measurement();
    services_stop();

    strcpy(RunResults.memory_name, RunResults.main_memory ? "main" : "video");

    print_banner();
    print_read_report();
    print_write_report();
    // A completed run: batch files and shells tell it from the errors (1)
    // and the faults (255); a report that did not get out whole is an error.
    return exit_status(0);
}

// The platform starts the benchmark here.
PC_PROGRAM_ENTRY(memgauge_main);

}
