// The simulated PC: control and inspection for tests and for memgauge-sim.
// Everything here is host-only; the program reaches the simulated PC only
// through vorn/pc/pc.h.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>
#include <functional>

namespace sim {

enum class Vbe { none, v12, v20 };

// The display adapter, as INT 10h AX=1A00h (display combination) reports it.
// A VGA answers AL = 1Ah with BL = 08h (07h in the monochrome mode 7); an
// MCGA answers BL = 0Ch; the older adapters' BIOSes do not know the function
// and leave AX as it was.
enum class Adapter { vga, mcga, ega, cga, mda, hercules, pcjr, tandy };

// Input status 1: normal, or a display whose vertical retrace bit never sets.
enum class Retrace { normal, none };

// How the simulated clock runs: virtual (a fixed cost per platform call, fully
// repeatable) or real time (the host's monotonic clock, interrupts delivered
// asynchronously by a host timer signal, so that the kernels take real time).
enum class Clock { virtual_time, real_time };

struct Config {
    Vbe vbe = Vbe::v20;
    std::vector<uint16_t> vbe_modes = {0x100, 0x101, 0x103, 0x105, 0x107};
    std::vector<uint16_t> vbe_info_fail;   // 0x4F01 fails for these
    uint16_t granularity_kb = 64;
    uint8_t window_a_attributes = 7;
    uint8_t window_b_attributes = 0;
    uint16_t vbe_memory_units = 32;        // 64 KB units (2 MB)
    int dos_alloc_fail_after = -1;         // -1: never; n: the n+1-th 0x0100 and every later one fail
    int heap_fail_after = -1;              // -1: never; n: the n+1-th heap_alloc and every later one fail
    std::string trace_file;                // empty: trace kept in memory only
    std::vector<uint8_t> keys;             // bytes the keyboard delivers once vector 9 holds a program's entry
    int alias_fail_after = -1;             // -1: never; n: every 0x000A after the first n fails
    Clock clock = Clock::virtual_time;
    Adapter adapter = Adapter::vga;
    uint8_t start_mode = 0x03;             // BIOS video mode at start: 03h, or 07h (CRTC at 0x3Bx)
    Retrace retrace = Retrace::normal;
};

// Reads MEMGAUGE_SIM_VBE, MEMGAUGE_SIM_VBE_MODES, MEMGAUGE_SIM_VBE_INFO_FAIL,
// MEMGAUGE_SIM_VBE_GRANULARITY, MEMGAUGE_SIM_VBE_WINDOWS, MEMGAUGE_SIM_TRACE
// and MEMGAUGE_SIM_KEYS (also MEMGAUGE_SIM_VBE_MEMORY, 64 KB units, and
// MEMGAUGE_SIM_CLOCK, "virtual" or "real"; MEMGAUGE_SIM_ADAPTER, vga, mcga,
// ega, cga, mda, hercules, pcjr or tandy; MEMGAUGE_SIM_START_MODE, 3 or 7;
// MEMGAUGE_SIM_RETRACE, normal or none). Unset
// variables leave *config as it is. Returns false with a message naming the
// variable for a malformed value.
bool config_from_env(Config* config, std::string* error);

// A fresh PC: text mode 03h (or the configured start mode), PIT channel 0 at 65536 in mode 3 as the BIOS
// leaves it, distinct initial handlers on every vector, empty trace, clock 0.
// The host's handler on vector 8 counts the BIOS tick at 0040:006Ch (and the
// midnight flag at 0040:0070h) as the BIOS does.
void reset(const Config& config = Config());

// ---- trace -----------------------------------------------------------------
// One line per platform event; hex in lower case, ports as 0x%02x below 0x100
// and 0x%x above:
//   out 0x43 0x34            outw 0x3c4 0x0604          in 0x3da 0x08
//   out 0x43 0x00            in 0x40 0x74  (a latched count, low then high byte)
//   int10 ax=0x0013 -> ax=0x0013
//   int10 ax=0x4f02 bx=0x0101 -> ax=0x004f     (bx for 4F02 and 4F05)
//   int10 ax=0x4f01 cx=0x0101 -> ax=0x004f     (cx for 4F01)
//   int10 ax=0x4f05 bx=0x0000 dx=0x0030 -> ax=0x004f
//   int10 ax=0x1a00 -> ax=0x1a1a bx=0x0008     (bx out for 1A00)
//   dpmi 0x0204 bl=0x08 -> cx=0x0010 edx=0x00001234
//   dpmi 0x0205 bl=0x08 cx=0x0010 edx=0x00001234
//   dpmi 0x0100 bx=0x0010 -> ax=0x9000 dx=0x0040    failed: "dpmi 0x0100 bx=0x0010 -> ax=0x0008 carry"
//   dpmi 0x0101 dx=0x0040                           failed: "dpmi 0x0101 dx=0x0040 -> ax=0x0009 carry"
//                                                   (0x8022 for a selector that does not exist)
//   dpmi 0x000a bx=0x0028 -> ax=0x0048              failed: "dpmi 0x000a bx=0x0028 -> ax=0x8011 carry"
//                                                   (0x8022 for a selector that does not exist)
//   dpmi 0x0300 bl=0x10 eax=0x00004f01 ecx=0x00000101 es=0x9000 edi=0x00000000 -> eax=0x0000004f
//     (SS:SP zero: the host's stack; otherwise the real-mode stack, which must
//     lie in a DOS block of the program with 60 bytes below SP, or the sim
//     faults; the IRET frame with the structure's flags is pushed there)
//   irq 0                    (before a program entry on vector 8 + N runs; the
//                             host's own handlers leave no line)
//   exit 1                   (process_exit)
// dos_block_read*, wait_hint, heap_* and the selector calls leave no line;
// a real-mode call through 0x0300 leaves only its dpmi line.
// Lines are kept whole here; only the trace file folds runs of identical
// lines into "<line> x<count>".
const std::vector<std::string>& trace();
void trace_clear();
// Writes the pending folded line of the trace file and closes it (process_exit
// and the end of a sim::run child do this themselves).
void trace_file_finish();

// ---- clock and interrupts ----------------------------------------------
// With Clock::virtual_time (the default) each "counted" platform call advances it by
// call_cost_ns: inb, outb, outw, the dpmi_* functions, dos_block_read*,
// bios_int10 and wait_hint. Interrupts that are due are delivered at the
// entry of such a call, before its own effect (and also at irq_save_disable's
// entry and after an irq_restore that sets the flag). heap_*, linear_address,
// the selectors and isr_offset neither take time nor deliver.
//
// With Clock::real_time the clock reads the host's monotonic clock (0 at
// reset) and calls cost what they cost. Interrupts are still taken at the
// entry of a counted call, and in addition a host timer (SIGALRM, armed for
// the next time a source raises a request) delivers them while the main flow
// runs code of its own, such as the kernels: the entry runs in the signal
// handler. A signal that finds the main flow inside any function of the
// simulated PC (platform call or control function) only leaves the request
// pending for the next call's entry, so nothing here is ever re-entered.
// The retrace and keyboard timing follow the same clock. The timer runs from
// reset until the next reset with the virtual clock or process_exit; a
// sim::run child arms its own.
constexpr uint64_t call_cost_ns = 1000;
uint64_t now_ns();
// Lets time pass (interrupts due are delivered); with the real clock it
// waits, inside the simulated PC, until the host clock has moved on by ns.
void advance_ns(uint64_t ns);
// Inside an interrupt entry: how the interrupt was taken. `asynchronous` is
// true when the host timer signal (or a watched access, see
// watch_bios_data) delivered it while the main flow ran its own code; `open_calls` counts the functions of the simulated PC that the
// main flow had entered and not left at that moment (for a delivery at a
// call's entry, that call included). Outside an entry: {false, 0}.
struct Delivery {
    bool asynchronous;
    int open_calls;
};
Delivery current_delivery();
// Raise IRQ `line` (0 or 1) when the clock reaches `at_ns`; delivered at the
// first platform call after that time if the interrupt flag is set, the
// line is unmasked and not in service.
void schedule_irq(int line, uint64_t at_ns);
// Raise IRQ `line` at the n-th platform call from now (1 = the next one).
void schedule_irq_after_calls(int line, int calls);
bool interrupts_enabled();
// Interrupts between the program's own instructions, in the BIOS data area
// (0040:0000h-0040:00FFh): the program reaches memory through plain
// pointers, between which nothing above is delivered. While the area is
// watched (from this call to unwatch_bios_data or the next reset), each of
// the program's accesses there is a boundary at which the interrupts
// pending are taken when the interrupt flag is set, as a processor takes
// them between two instructions (Delivery::asynchronous, no call open);
// IRQ `line` is raised just before the `at_access`-th of them (1 = the next,
// 0 = none). Accesses inside a platform call (the simulated PC's own, and an
// interrupt entry it runs) are neither counted nor boundaries. Needs an x86
// host (it single-steps the accessing instruction): false elsewhere.
bool watch_bios_data(int line, int at_access);
uint32_t bios_data_accesses();   // the program's accesses counted since the watch began
void unwatch_bios_data();
uint8_t pic_pending();      // master request bits (IRR) not yet delivered
uint8_t pic_mask();         // master mask (IMR); 0xF8 at reset

// ---- devices -------------------------------------------------------------
struct Pit {
    uint8_t control;        // last control word
    uint8_t mode;           // 0..5
    uint32_t count;         // reload value in effect (1..65536)
    bool waiting_high;      // low byte written, high byte pending
    uint64_t loaded_at_ns;  // when the current count took effect
};
Pit pit();
uint8_t pic_in_service();   // master in-service bits

struct Vga {
    uint8_t bios_mode;            // last INT 10h AH=00h mode, or VBE mode's low byte
    uint16_t vbe_mode;            // 0 when none
    uint8_t dac[256][3];          // 6-bit values
    uint8_t dac_write_index;
    uint32_t dac_data_writes;     // writes to 0x3C9 since reset
    uint8_t seq[8];
    uint8_t crtc[32];
    uint8_t gc[16];
    uint8_t attr[32];
    uint8_t attr_index;           // last index byte, with bit 5 (palette address source)
    bool attr_expect_index;       // the flip-flop
    uint8_t misc;
    uint16_t window_position[2];  // VBE window A, B positions
};
const Vga& vga();
// Changes the retrace behaviour from now on (a display that loses it).
void set_retrace(Retrace retrace);
uint8_t* video_window();         // the 64 KB at 0xA0000 (followed by a guard page)
// One of the four 64 KB planes of display memory, with the window's stores
// up to now taken in (see vga_memory.cpp for how the window maps to them).
std::vector<uint8_t> vga_plane(int plane);
void keyboard_queue(const std::vector<uint8_t>& bytes);  // delivered one IRQ 1 each
size_t keyboard_bytes_left();    // queued bytes not yet latched into port 0x60
// Makes the video window from `offset` (rounded up to a page) to its end
// inaccessible, so that an access there faults; unprotect undoes it.
void video_window_protect_from(uint32_t offset);
void video_window_unprotect();

// ---- DPMI host -------------------------------------------------------------
// Initial handlers are the host's: selector 0x0010, offset 0x1000 + 0x10 * n.
// The program's code selector is 0x0028, its data selector 0x0030; new
// selectors (DOS blocks, aliases) come from 0x0040 on, 8 apart. isr_offset
// gives each function the next multiple of 0x40 from 0x4000 on, in the
// order it first meets them (the declared entries as the binary starts). DOS blocks are taken
// first fit from segment 0x9000 up to 0xA000, as DOS does; a block given
// back with 0x0101 is free again and its selector is gone.
struct Vector { uint16_t selector; uint32_t offset; };
Vector vector(uint8_t number);
Vector initial_vector(uint8_t number);
uint32_t dos_blocks_allocated();   // 0x0100 successes since reset
uint32_t dos_blocks_live();        // of those, the blocks not given back
uint32_t heap_blocks_live();
uint32_t flush_count();

// ---- running the program -------------------------------------------------
struct RunOutcome {
    int status;                         // process_exit status, or the body's return value
    bool exited;                        // true when process_exit ended it
    std::string output;                 // what the program wrote to standard output
    std::vector<std::string> trace;     // the whole trace of the run
    Pit pit;                            // PIT channel 0 at the end
    std::vector<uint8_t> vectors_changed;  // vectors not holding their initial handler at the end
    Vga vga;                            // the display adapter at the end
    int signal = 0;                     // the signal that killed the child (then status is -1), else 0
    bool completed = false;             // the child reached process_exit or returned from body
};
// Runs `body` as the program in a forked child of the current process, on
// the simulated PC as it stands (call reset() first): process_exit or a
// return from body ends it (a return records no "exit" line). The caller's
// globals are untouched, so every run starts from the state of the program
// globals in the caller. The trace survives a crash of the child; pit, vga and
// vectors_changed are then those of the caller. With Config::trace_file set,
// the child writes the file afresh with the run's trace.
RunOutcome run(const std::function<int()>& body);

}  // namespace sim
