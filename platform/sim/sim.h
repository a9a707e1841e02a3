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

struct Config {
    Vbe vbe = Vbe::v20;
    std::vector<uint16_t> vbe_modes = {0x100, 0x101, 0x103, 0x105, 0x107};
    std::vector<uint16_t> vbe_info_fail;   // 0x4F01 fails for these
    uint16_t granularity_kb = 64;
    uint8_t window_a_attributes = 7;
    uint8_t window_b_attributes = 0;
    uint16_t vbe_memory_units = 32;        // 64 KB units (2 MB)
    int dos_alloc_fail_after = -1;         // -1: never; n: the n+1-th 0x0100 fails
    int heap_fail_after = -1;              // -1: never; n: the n+1-th heap_alloc fails
    std::string trace_file;                // empty: trace kept in memory only
    std::vector<uint8_t> keys;             // bytes the keyboard delivers once vector 9 holds keyboard_entry
};

// Reads MEMGAUGE_SIM_VBE, MEMGAUGE_SIM_VBE_MODES, MEMGAUGE_SIM_VBE_INFO_FAIL,
// MEMGAUGE_SIM_VBE_GRANULARITY, MEMGAUGE_SIM_VBE_WINDOWS, MEMGAUGE_SIM_TRACE
// and MEMGAUGE_SIM_KEYS. Returns false with a message for a malformed value.
bool config_from_env(Config* config, std::string* error);

// A fresh PC: text mode 03h, PIT channel 0 at 65536 in mode 3 as the BIOS
// leaves it, distinct initial handlers on every vector, empty trace, clock 0.
void reset(const Config& config = Config());

// ---- trace -----------------------------------------------------------------
// One line per platform event, e.g. "out 0x43 0x34", "outw 0x3c4 0x0604",
// "in 0x3da 0x08", "int10 ax=0x4f02 bx=0x0101 -> ax=0x004f", "irq 0",
// "dpmi 0x0205 bl=0x08 cx=0x0010 edx=0x00001234", "exit 1".
// Lines are kept whole here; only the trace file folds runs of identical
// lines into "<line> x<count>".
const std::vector<std::string>& trace();
void trace_clear();

// ---- clock and interrupts ----------------------------------------------
uint64_t now_ns();
void advance_ns(uint64_t ns);           // lets time pass (interrupts due are delivered)
// Raise IRQ `line` (0 or 1) when the clock reaches `at_ns`; delivered at the
// first platform call after that time if the interrupt flag is set, the
// line is unmasked and not in service.
void schedule_irq(int line, uint64_t at_ns);
// Raise IRQ `line` at the n-th platform call from now (1 = the next one).
void schedule_irq_after_calls(int line, int calls);
bool interrupts_enabled();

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
    uint8_t attr_index;
    bool attr_expect_index;       // the flip-flop
    uint8_t misc;
    uint16_t window_position[2];  // VBE window A, B positions
};
const Vga& vga();
uint8_t* video_window();         // the 64 KB at 0xA0000 (followed by a guard page)
void keyboard_queue(const std::vector<uint8_t>& bytes);  // delivered one IRQ 1 each

// ---- DPMI host -------------------------------------------------------------
struct Vector { uint16_t selector; uint32_t offset; };
Vector vector(uint8_t number);
Vector initial_vector(uint8_t number);
uint32_t dos_blocks_allocated();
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
};
// Runs `body` as the program in a forked child of the current process, on
// the simulated PC as it stands (call reset() first): process_exit or a
// return from body ends it. The caller's globals are untouched, so every
// run starts from the state of the program globals in the caller.
RunOutcome run(const std::function<int()>& body);

}  // namespace sim
