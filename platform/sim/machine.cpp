// The machine as a whole: its state, a fresh PC on reset, and the fault that
// stops the program when it does what a real PC would not survive.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/flush.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

volatile unsigned sim_flush_count = 0;  // declared extern "C" in flush.h

namespace sim {

State S;
bool g_ready = false;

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
    if (!g_ready) reset(Config());
}

void reset(const Config& config) {
    Busy busy;
    map_memory();
    g_file.finish();
    S = State();
    S.config = config;
    g_ready = true;

    g_real = config.clock == Clock::real_time;
    g_origin_ns = host_ns();
    g_async_used = 0;
    g_async_lost = false;
    g_delivery = Delivery{false, 0};
    if (g_real) {
        if (!g_async_trace) {
            void* area = mmap(nullptr, kAsyncTraceBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (area == MAP_FAILED) fault("cannot map the real-time trace buffer");
            g_async_trace = (char*)area;
        }
        timer_start();
        timer_arm(UINT64_MAX);  // set afresh at the exit below
    } else {
        timer_stop();
    }

    g_file = TraceFile();
    g_file.path = config.trace_file;
    g_file.open_fresh();

    // The BIOS leaves channel 0 counting 65536 in mode 3, running since time 0.
    S.pit.control = 0x36;
    S.pit.mode = 3;
    S.pit.count = 65536;
    S.pit.waiting_high = false;
    S.pit.loaded_at_ns = 0;
    S.pit_running = true;
    S.pit_next_k = 1;

    for (uint8_t b : config.keys) S.kb_queue.push_back(b);

    memset(g_conv, 0, kConvSize);
    mprotect(g_window, kWindowSize, PROT_READ | PROT_WRITE);
    g_window_open = kWindowSize;
    memset(g_window, 0, kWindowSize);
    S.vga.seq[4] = 0x02;  // as mode 3 leaves it: the power-on view is the chain-4 one
    planes_power_on();
    set_bios_mode(config.start_mode);
    S.vga.dac_data_writes = 0;

    for (int i = 0; i < 256; ++i) S.vectors[i] = initial_vector(uint8_t(i));
    S.descriptors[kHostSelector] = Descriptor{0, uint64_t(1) << 32};
    S.descriptors[kCodeSelector] = Descriptor{0, uint64_t(1) << 32};
    S.descriptors[kDataSelector] = Descriptor{0, uint64_t(1) << 32};

    sim_flush_count = 0;
}

uint32_t flush_count() { return sim_flush_count; }

}  // namespace sim
