// The run's shared settings and the record that carries it to the report.
#pragma once

#include <stdint.h>

extern "C" {

extern double cpu_mhz;             // 66.67
extern int32_t test_mode;          // 0x13
extern uint8_t measure_enabled;    // 1

struct RunResultsRecord {
    double write_frames;
    double read_frames;
    uint8_t main_memory;
    uint8_t short_output;
    char memory_name[8];
    // A cache line's alignment (64 bytes covers every x86's line): the
    // buffer spans the same whole lines wherever the record lands, without
    // a page's worth of conventional memory lost to padding.
    alignas(64) uint8_t test_buffer[65536];
};

extern RunResultsRecord RunResults;  // zero at program start

}
