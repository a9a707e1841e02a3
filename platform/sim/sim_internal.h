// What the files of the simulated PC share. The simulated PC behind
// vorn/pc/pc.h: a virtual clock, the 8254 channel 0, the master 8259, the
// keyboard controller, the VGA registers and DAC, the video BIOS with VBE
// card profiles, a small DPMI host with conventional memory, and the trace of
// every platform event; one file each, and this header for what crosses them.
//
// Everything runs on the program's own thread. With the virtual clock each
// counted platform call costs call_cost_ns, and interrupts that have become
// due are delivered at the entry of the next counted call, by calling the
// entry function that the vector holds. With the real clock the time is the
// host's, and a one-shot host timer (SIGALRM), kept armed for the next time
// a source raises a request, also delivers from its signal handler while the
// main flow runs code of its own. Every function here counts itself in
// g_busy; the signal handler delivers only when that count is 0, so the
// simulated PC is never re-entered from it.
#pragma once

#include "platform/sim/sim.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

constexpr uint64_t kPitHz = 1193182;
constexpr uint16_t kHostSelector = 0x0010;   // the host's own handlers
constexpr uint16_t kCodeSelector = 0x0028;
constexpr uint16_t kDataSelector = 0x0030;
constexpr uint16_t kFirstFreeSelector = 0x0040;
constexpr uint32_t kConvSize = 0x100000;
constexpr uint32_t kWindowSize = 0x10000;
constexpr uint16_t kDosFirstSegment = 0x9000;
// Trace lines written by deliveries from the timer signal wait here (the
// handler must not allocate) until the main flow next touches the trace.
constexpr size_t kAsyncTraceBytes = size_t(64) << 20;

void fault(const char* format, ...) __attribute__((noreturn, format(printf, 1, 2)));

// ---- the trace (trace.cpp) ---------------------------------------------
// The trace file: runs of identical lines folded.
struct TraceFile {
    std::string path;
    FILE* fp = nullptr;
    std::string last;
    uint64_t count = 0;
    bool broken = false;

    void open_fresh();
    void emit_pending();
    void line(const std::string& text);
    void finish();
    // Drop the stream without writing (its file now belongs to someone else).
    void abandon();
};
extern TraceFile g_file;
extern char* g_async_trace;
extern size_t g_async_used;
extern bool g_async_lost;
void flush_async_trace();
void tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- sim::run (run.cpp) -------------------------------------------------
// What a sim::run child hands back to its parent (shared memory).
struct RunShared {
    int done;
    int status;
    int exited;
    Pit pit;
    Vga vga;
    int changed_count;
    uint8_t changed[256];
    size_t trace_bytes;
    int trace_truncated;
};
extern size_t g_run_trace_capacity;  // bytes of trace a child can hand back
extern bool g_in_child;
extern RunShared* g_shared;
extern char* g_shared_trace;

// ---- the machine's state (machine.cpp) ----------------------------------
struct Descriptor {
    uint32_t base;
    uint64_t limit;  // size in bytes
};

struct DosBlock {
    uint16_t segment;
    uint16_t paragraphs;
};

struct TimedIrq {
    int line;
    uint64_t at_ns;
};
struct CountedIrq {
    int line;
    int calls_left;
};

struct State {
    Config config;
    uint64_t now = 0;
    std::vector<std::string> trace;

    // 8254 channel 0
    Pit pit{};
    bool pit_running = false;
    bool pit_expect_low = true;
    uint8_t pit_low = 0;
    uint64_t pit_next_k = 1;  // index of the next output pulse since the load
    bool pit_latched = false;     // a counter latch waits to be read
    uint16_t pit_latch = 0;
    bool pit_read_high = false;   // the next read of port 0x40 gives the high byte

    // 8259 master
    uint8_t irr = 0, isr = 0, imr = 0xF8;
    bool read_isr = false;
    bool iflag = true;
    std::vector<TimedIrq> timed;
    std::vector<CountedIrq> counted;

    // keyboard controller
    std::vector<uint8_t> kb_queue;  // bytes from kb_head on are still to come
    size_t kb_head = 0;             // (taking one never frees memory: the signal path takes them too)
    bool kb_full = false;
    uint8_t kb_data = 0;
    uint64_t kb_ready_ns = 0;
    uint8_t port61 = 0x30;

    // VGA
    Vga vga{};
    uint8_t seq_index = 0, gc_index = 0, crtc_index = 0;
    uint8_t dac_component = 0;
    uint8_t dac_read_index = 0, dac_read_component = 0;

    // DPMI host
    Vector vectors[256];
    std::map<uint16_t, Descriptor> descriptors;
    uint16_t next_selector = kFirstFreeSelector;
    std::map<uint16_t, DosBlock> dos_live;  // by selector
    uint32_t dos_blocks = 0;
    int dos_calls = 0;
    int alias_calls = 0;
    int heap_calls = 0;
    std::set<void*> heap_live;
};

extern State S;
extern bool g_ready;
void ensure_ready();

// ---- memory (memory.cpp) ------------------------------------------------
extern uint8_t* g_conv;    // the first megabyte (the window range unused)
extern uint8_t* g_window;  // 64 KB + a guard page
extern size_t g_page;
void map_memory();
uint8_t* linear_ptr(uint32_t linear, uint32_t size);

// ---- the clock and the timer signal (clock.cpp) -------------------------
// Functions of the simulated PC the main flow is inside (the in-call flag);
// the timer signal delivers only when it is 0.
extern volatile sig_atomic_t g_busy;
// Set while the timer signal delivers.
extern volatile sig_atomic_t g_async;
extern bool g_real;             // Clock::real_time since the last reset
extern uint64_t g_origin_ns;    // host monotonic time of the reset
extern bool g_timer_made;
extern Delivery g_delivery;

uint64_t host_ns();
void refresh_clock();
void rearm();
void timer_arm(uint64_t at);
void timer_start();
void timer_stop();
void enter();
void leave();

struct Busy {
    Busy() {
        g_busy = g_busy + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~Busy() {
        if (g_busy == 1 && g_real) rearm();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_busy = g_busy - 1;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// ---- devices --------------------------------------------------------------
// Each device decodes its own ports; ports.cpp routes them (a read of a port
// the device does not answer gives 0xFF).
// pit.cpp
uint64_t pit_pulse_ns(uint64_t k);
void pit_load(uint32_t count);
void pit_port_write(uint16_t port, uint8_t value);
uint8_t pit_port_read(uint16_t port);
// keyboard.cpp
void keyboard_take();
void keyboard_port_write(uint16_t port, uint8_t value);
uint8_t keyboard_port_read(uint16_t port);
// pic.cpp
void pic_port_write(uint16_t port, uint8_t value);
uint8_t pic_port_read(uint16_t port);
void sync(uint64_t t);
uint64_t next_event_ns();
int pick_line();
void deliver();
// vga.cpp
struct ModeRegisters;
extern const ModeRegisters kMode13;
void load_default_palette();
void load_registers(const ModeRegisters& r);
void set_bios_mode(uint8_t al);
uint8_t input_status1();
void crtc_write(uint8_t index, uint8_t value);
void vga_port_write(uint16_t port, uint8_t value);
uint8_t vga_port_read(uint16_t port);
// vga_memory.cpp: the four planes behind the window
extern uint32_t g_window_open;
void planes_power_on();
void planes_commit();    // the CPU's stores since the last present, into the planes
void planes_present();   // the window as the addressing now shows the planes
void planes_clear_chained();
// video_bios.cpp
struct Regs {
    uint32_t eax, ebx, ecx, edx, edi;
    uint16_t es;
};
void video_bios(Regs& r, uint8_t* buffer);

}  // namespace sim
