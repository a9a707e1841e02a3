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
// host.busy; the signal handler delivers only when that count is 0, so the
// simulated PC is never re-entered from it.
#pragma once

#include "platform/sim/sim.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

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

// ---- the host side --------------------------------------------------------
// What belongs to the host process rather than to the simulated PC, and so
// outlives every reset: the mappings of memory, the timer signal's
// bookkeeping and the link of a sim::run child to its parent.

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

struct Host {
    // Functions of the simulated PC the main flow is inside (the in-call
    // flag); the timer signal delivers only when it is 0.
    volatile sig_atomic_t busy = 0;
    volatile sig_atomic_t async = 0;      // set while the timer signal delivers
    bool ready = false;                   // a machine has been reset
    bool timer_made = false;
    timer_t timer{};
    volatile uint64_t armed_at = UINT64_MAX;  // simulated time the timer is set for; UINT64_MAX: disarmed
    char* async_trace = nullptr;          // kAsyncTraceBytes, mapped at the first real-time reset
    // The memory mappings (memory.cpp).
    uint8_t* conv = nullptr;    // the first megabyte (the window range unused), page-aligned
    uint8_t* window = nullptr;  // 64 KB + a guard page
    size_t page = 4096;
    // sim::run (run.cpp)
    bool in_child = false;
    RunShared* shared = nullptr;
    char* shared_trace = nullptr;
    size_t run_trace_capacity = 0;  // bytes of trace a child can hand back
};
extern Host host;

// ---- the machine's devices -----------------------------------------------
// Each device's state; the functions of its file work on it. One Machine
// owns them all, and reset() replaces it whole.

// The trace (trace.cpp): the lines, and the trace file that folds runs of
// identical lines.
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
struct TraceLog {
    std::vector<std::string> lines;
    TraceFile file;
    size_t async_used = 0;    // bytes of host.async_trace holding parked lines
    bool async_lost = false;  // a parked line did not fit
};

// The clock (clock.cpp).
struct MachineClock {
    uint64_t now = 0;
    bool real = false;          // Clock::real_time
    uint64_t origin_ns = 0;     // host monotonic time of the reset
    Delivery delivery{false, 0};
};

// The 8254's channel 0 (pit.cpp). With lobyte/hibyte access the count goes
// in and comes out one byte at a time; which byte is next is a flip-flop for
// each direction.
enum class PitByte { low, high };
struct PitChannel {
    uint8_t control = 0;        // last control word
    uint8_t mode = 0;           // 0..5
    uint32_t count = 0;         // reload value in effect (1..65536)
    uint64_t loaded_at_ns = 0;  // when the current count took effect
    bool running = false;
    PitByte write_next = PitByte::low;
    uint8_t low = 0;            // the low byte written, while write_next is high
    uint64_t next_pulse = 1;    // index of the next output pulse since the load
    bool latched = false;       // a counter latch waits to be read
    uint16_t latch = 0;
    PitByte read_next = PitByte::low;
    bool status_latched = false;  // a read-back status byte waits to be read (first)
    uint8_t status = 0;
};

// The master 8259 (pic.cpp), with the processor's interrupt flag and the
// requests tests schedule.
struct TimedIrq {
    int line;
    uint64_t at_ns;
};
struct CountedIrq {
    int line;
    int calls_left;
};
struct Pic {
    uint8_t irr = 0, isr = 0, imr = 0xF8;
    bool read_isr = false;
    bool iflag = true;
    std::vector<TimedIrq> timed;
    std::vector<CountedIrq> counted;
};

// The keyboard controller (keyboard.cpp).
struct KeyboardController {
    std::vector<uint8_t> queue;  // bytes from head on are still to come
    size_t head = 0;             // (taking one never frees memory: the signal path takes them too)
    bool full = false;
    uint8_t data = 0;
    uint64_t ready_ns = 0;
    uint8_t port61 = 0x30;
};

// The VGA (vga.cpp, vga_memory.cpp): the registers as sim::vga() shows
// them, the index registers, the retrace behaviour, and the four planes of
// display memory behind the window.
struct VgaCard {
    Vga regs{};
    uint8_t seq_index = 0, gc_index = 0, crtc_index = 0;
    Retrace retrace = Retrace::normal;
    std::vector<uint8_t> planes = std::vector<uint8_t>(4 * kWindowSize);
    std::vector<uint8_t> shown = std::vector<uint8_t>(kWindowSize);  // what the window last showed
    uint32_t window_open = kWindowSize;  // bytes of the window not protected
    bool view_planar = false;            // the view the window last showed
};

// The DAC's read and write sequencing (vga.cpp); its palette and write
// index are in VgaCard::regs, where sim::vga() shows them.
struct Dac {
    uint8_t write_component = 0;
    uint8_t read_index = 0, read_component = 0;
};

// The video BIOS (video_bios.cpp) and the card it describes.
struct CardProfile {
    Adapter adapter = Adapter::vga;
    Vbe vbe = Vbe::v20;
    std::vector<uint16_t> vbe_modes;
    std::vector<uint16_t> vbe_info_fail;
    uint16_t granularity_kb = 64;
    uint8_t window_a_attributes = 7;
    uint8_t window_b_attributes = 0;
    uint16_t vbe_memory_units = 32;
};
struct VideoBios {
    CardProfile card;
};

// The DPMI host (dpmi.cpp), with conventional memory's DOS blocks and the
// heap, and the failures the configuration injects.
struct Descriptor {
    uint32_t base;
    uint64_t limit;  // size in bytes
};
struct DosBlock {
    uint16_t segment;
    uint16_t paragraphs;
};
struct DpmiHost {
    Vector vectors[256];
    std::map<uint16_t, Descriptor> descriptors;
    uint16_t next_selector = kFirstFreeSelector;
    std::map<uint16_t, DosBlock> dos_live;  // by selector
    uint32_t dos_blocks = 0;
    int dos_calls = 0;
    int alias_calls = 0;
    int heap_calls = 0;
    std::set<void*> heap_live;
    int dos_alloc_fail_after = -1;
    int alias_fail_after = -1;
    int heap_fail_after = -1;
};

struct Machine {
    MachineClock clock;
    TraceLog trace;
    PitChannel pit;
    Pic pic;
    KeyboardController keyboard;
    VgaCard vga;
    Dac dac;
    VideoBios video_bios;
    DpmiHost dpmi;
};
extern Machine machine;
void ensure_ready();

// ---- the trace (trace.cpp) ---------------------------------------------
void flush_async_trace();
void tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- memory (memory.cpp) ------------------------------------------------
void map_memory();
uint8_t* linear_ptr(uint32_t linear, uint32_t size);

// ---- the clock and the timer signal (clock.cpp) -------------------------
uint64_t host_ns();
void refresh_clock();
void deliver_between_instructions();
void rearm();
void timer_arm(uint64_t at);
void timer_start();
void timer_stop();
void enter();
void leave();
void clock_power_on(const Config& config);
// The buffer where deliveries outside the main flow's calls park their trace lines.
void map_async_trace();
// bios_data_watch.cpp: the watch ends (at reset, before memory is cleared).
void end_bios_data_watch();

struct Busy {
    Busy() {
        host.busy = host.busy + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~Busy() {
        if (host.busy == 1 && machine.clock.real) rearm();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        host.busy = host.busy - 1;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// ---- devices --------------------------------------------------------------
// Each device decodes its own ports; ports.cpp routes them (a read of a port
// the device does not answer gives 0xFF).
// pit.cpp
void pit_power_on();
Pit pit_view();
uint64_t pit_pulse_ns(uint64_t k);
bool pit_take_pulses(uint64_t t);
uint64_t pit_next_pulse_ns();
void pit_load(uint32_t count);
void pit_port_write(uint16_t port, uint8_t value);
uint8_t pit_port_read(uint16_t port);
// keyboard.cpp
void keyboard_take();
uint64_t keyboard_next_ns();
void keyboard_latch();
void keyboard_port_write(uint16_t port, uint8_t value);
uint8_t keyboard_port_read(uint16_t port);
// pic.cpp
void pic_port_write(uint16_t port, uint8_t value);
uint8_t pic_port_read(uint16_t port);
void pic_count_call();
void sync(uint64_t t);
uint64_t next_event_ns();
int pick_line();
void deliver();
// vga.cpp
struct ModeRegisters;
extern const ModeRegisters kMode13;
void vga_power_on(uint8_t start_mode);
void load_default_palette();
void load_registers(const ModeRegisters& r);
void set_bios_mode(uint8_t al);
uint8_t input_status1();
void crtc_write(uint8_t index, uint8_t value);
void vga_port_write(uint16_t port, uint8_t value);
uint8_t vga_port_read(uint16_t port);
// vga_memory.cpp: the four planes behind the window
void planes_power_on();
void planes_commit();    // the CPU's stores since the last present, into the planes
void planes_present();   // the window as the addressing now shows the planes
void planes_clear_chained();
// dpmi.cpp
void dpmi_power_on(const Config& config);
// video_bios.cpp
void video_bios_power_on(const Config& config);
struct Regs {
    uint32_t eax, ebx, ecx, edx, edi;
    uint16_t es;
};
void video_bios(Regs& r, uint8_t* buffer);

}  // namespace sim
