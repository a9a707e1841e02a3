// The machine as a whole: its state, a fresh PC on reset, and the fault that
// stops the program when it does what a real PC would not survive.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/flush.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

volatile unsigned sim_flush_count = 0;  // declared extern "C" in flush.h

namespace sim {

Host host;
Machine machine;

void fault(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("simulated PC: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    fflush(stderr);
    abort();
}

void ensure_ready() {
    if (!host.ready) reset(Config());
}

void reset(const Config& config) {
    Busy busy;
    map_memory();
    end_bios_data_watch();
    machine.trace.file.finish();
    machine = Machine();
    host.ready = true;

    clock_power_on(config);
    machine.trace.file.path = config.trace_file;
    machine.trace.file.open_fresh();
    pit_power_on();
    machine.keyboard.queue = config.keys;
    machine.vga.retrace = config.retrace;
    video_bios_power_on(config);
    memset(host.conv, 0, kConvSize);
    vga_power_on(config.start_mode);
    dpmi_power_on(config);

    sim_flush_count = 0;
}

uint32_t flush_count() { return sim_flush_count; }

}  // namespace sim
