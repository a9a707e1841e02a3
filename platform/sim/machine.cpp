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

namespace {

CardProfile card_profile(const Config& config) {
    CardProfile card;
    card.adapter = config.adapter;
    card.vbe = config.vbe;
    card.vbe_modes = config.vbe_modes;
    card.vbe_info_fail = config.vbe_info_fail;
    card.granularity_kb = config.granularity_kb;
    card.window_a_attributes = config.window_a_attributes;
    card.window_b_attributes = config.window_b_attributes;
    card.vbe_memory_units = config.vbe_memory_units;
    return card;
}

// The host timer of the real clock, and its trace buffer.
void clock_power_on(const Config& config) {
    machine.clock.real = config.clock == Clock::real_time;
    machine.clock.origin_ns = host_ns();
    if (machine.clock.real) {
        if (!host.async_trace) {
            void* area = mmap(nullptr, kAsyncTraceBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (area == MAP_FAILED) fault("cannot map the real-time trace buffer");
            host.async_trace = (char*)area;
        }
        timer_start();
        timer_arm(UINT64_MAX);  // set afresh at the exit below
    } else {
        timer_stop();
    }
}

// The BIOS leaves channel 0 counting 65536 in mode 3, running since time 0.
void pit_power_on() {
    machine.pit.control = 0x36;
    machine.pit.mode = 3;
    machine.pit.count = 65536;
    machine.pit.loaded_at_ns = 0;
    machine.pit.running = true;
    machine.pit.next_pulse = 1;
}

void vga_power_on(uint8_t start_mode) {
    mprotect(host.window, kWindowSize, PROT_READ | PROT_WRITE);
    machine.vga.window_open = kWindowSize;
    memset(host.window, 0, kWindowSize);
    machine.vga.regs.seq[4] = 0x02;  // as mode 3 leaves it: the power-on view is the chain-4 one
    planes_power_on();
    set_bios_mode(start_mode);
    machine.vga.regs.dac_data_writes = 0;
}

void dpmi_power_on(const Config& config) {
    DpmiHost& dpmi = machine.dpmi;
    for (int i = 0; i < 256; ++i) dpmi.vectors[i] = initial_vector(uint8_t(i));
    dpmi.descriptors[kHostSelector] = Descriptor{0, uint64_t(1) << 32};
    dpmi.descriptors[kCodeSelector] = Descriptor{0, uint64_t(1) << 32};
    dpmi.descriptors[kDataSelector] = Descriptor{0, uint64_t(1) << 32};
    dpmi.dos_alloc_fail_after = config.dos_alloc_fail_after;
    dpmi.alias_fail_after = config.alias_fail_after;
    dpmi.heap_fail_after = config.heap_fail_after;
}

}  // namespace

void reset(const Config& config) {
    Busy busy;
    map_memory();
    machine.trace.file.finish();
    machine = Machine();
    host.ready = true;

    clock_power_on(config);
    machine.trace.file.path = config.trace_file;
    machine.trace.file.open_fresh();
    pit_power_on();
    machine.keyboard.queue = config.keys;
    machine.vga.retrace = config.retrace;
    machine.video_bios.card = card_profile(config);
    memset(host.conv, 0, kConvSize);
    vga_power_on(config.start_mode);
    dpmi_power_on(config);

    sim_flush_count = 0;
}

uint32_t flush_count() { return sim_flush_count; }

}  // namespace sim
