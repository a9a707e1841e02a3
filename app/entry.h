// The program's entry and its command line.
#pragma once

#include <stdint.h>

extern "C" {
extern const char option_letters[8];  // "HCRWMVS"

// The entry: argument count and texts (the first is never examined).
int memgauge_main(int argc, char** argv);

int find_option(char letter, int argc, char** argv);
void option_help(const char* arg);
void option_cpu_speed(const char* arg);
void option_write_frames(const char* arg);
void option_read_frames(const char* arg);
void option_main_memory(const char* arg);
void option_video_mode(const char* arg);
void option_short_output(const char* arg);
void print_usage(void);
// Steps H, C, W, R, M, V, S of the run: find and handle each option.
void handle_options(int argc, char** argv);
// After the options, before anything is touched: a VGA in a colour mode,
// or an error exit.
void check_display(void);
int print_banner(void);
[[noreturn]] void illegal_argument(const char* arg);
}
