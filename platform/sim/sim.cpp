// The simulated PC behind vorn/pc/pc.h: a virtual clock, the 8254 channel 0,
// the master 8259, the keyboard controller, the VGA registers and DAC, the
// video BIOS with VBE card profiles, a small DPMI host with conventional
// memory, and the trace of every platform event.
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
#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/flush.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

// It lies outside State, so reset has to zero it by itself; flush_count reads it back.
volatile unsigned sim_flush_count = 0;  // declared extern "C" in flush.h

namespace sim {
namespace {

// Input clock of the 8254. A full count of 65536 therefore lasts about 54.9 ms.
constexpr uint64_t kPitHz = 1193182;
constexpr uint16_t kHostSelector = 0x0010;   // the host's own handlers
constexpr uint16_t kCodeSelector = 0x0028;
constexpr uint16_t kDataSelector = 0x0030;
// new_selector counts up from here in steps of 8, which keeps fresh selectors clear of the three
// fixed ones above.
constexpr uint16_t kFirstFreeSelector = 0x0040;
// Vector n starts at this base plus 0x10 * n. The last, vector 255, is at 0x1FF0, below
// kEntryOffsetBase, so an initial offset cannot be mistaken for a program entry.
constexpr uint32_t kInitialOffsetBase = 0x00001000;
constexpr uint32_t kEntryOffsetBase = 0x00004000;
constexpr uint32_t kEntryOffsetStep = 0x40;
constexpr uint32_t kConvSize = 0x100000;
constexpr uint32_t kWindowBase = 0xA0000;
constexpr uint32_t kWindowSize = 0x10000;
// The pool for DOS blocks is 0x1000 paragraphs, 64 KB, and ends exactly where the video window
// begins.
constexpr uint16_t kDosFirstSegment = 0x9000;
constexpr uint16_t kDosEndSegment = 0xA000;
constexpr uint64_t kKeyboardGapNs = 1000000;  // next byte ~1 ms after a read
// A timer signal that finds the main flow inside the simulated PC tries
// again this much later (the call's exit normally re-arms it first).
constexpr uint64_t kSignalRetryNs = 50000;
// Trace lines written by deliveries from the timer signal wait here (the
// handler must not allocate) until the main flow next touches the trace.
constexpr size_t kAsyncTraceBytes = size_t(64) << 20;

// Display timing: 31.778 us lines, pixels for the first 25.422 us of a line.
constexpr uint64_t kLineNs = 31778;
constexpr uint64_t kLineActiveNs = 25422;

void fault(const char* format, ...) __attribute__((noreturn, format(printf, 1, 2)));
// Ends the process with SIGABRT. In a child of run this happens before the done mark is set, so
// the parent reports the signal and no final state.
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

// ---- the trace file: runs of identical lines folded --------------------
struct TraceFile {
    std::string path;
    FILE* fp = nullptr;
    // Meaningful only while count is above 0; it is the line held back until its run of repeats
    // ends.
    std::string last;
    uint64_t count = 0;
    // Set by a failed open so that later opens on this object are not tried again; reset starts
    // with a new object.
    bool broken = false;

    void open_fresh() {
        if (path.empty() || broken) return;
        fp = fopen(path.c_str(), "w");
        if (!fp) {
            fprintf(stderr, "simulated PC: cannot write trace file %s: %s\n", path.c_str(),
                    strerror(errno));
            broken = true;
        }
    }
    // Writes the held run and forgets it. Three equal lines come out as one with " x3" after it, a
    // single line without a suffix.
    void emit_pending() {
        if (!fp || count == 0) return;
        if (count == 1)
            fprintf(fp, "%s\n", last.c_str());
        else
            fprintf(fp, "%s x%llu\n", last.c_str(), (unsigned long long)count);
        count = 0;
    }
    // A line is not written when it comes in but when a different one follows or the file is
    // finished. The file thus lags the trace by one run, and skipping finish loses that run.
    void line(const std::string& text) {
        if (!fp) return;
        if (count && text == last) {
            ++count;
            return;
        }
        emit_pending();
        last = text;
        count = 1;
    }
    // Does nothing without an open stream, so callers need not know whether a trace file was asked
    // for.
    void finish() {
        if (!fp) return;
        emit_pending();
        fclose(fp);
        fp = nullptr;
    }
    // Drop the stream without writing (its file now belongs to someone else).
    void abandon() {
        // fclose still writes what stdio has buffered. That is nothing here, because run flushes
        // the stream before it forks and does not add to it afterwards. Clearing the path keeps
        // open_fresh from truncating the child's file.
        if (fp) fclose(fp);
        fp = nullptr;
        count = 0;
        path.clear();
    }
};

// What a sim::run child hands back to its parent (shared memory).
struct RunShared {
    // Written last by finish_child. While it is 0 the other results are not filled in, and the
    // parent goes by the wait status instead.
    int done;
    int status;
    int exited;
    Pit pit;
    Vga vga;
    int changed_count;
    // One place for each of the 256 vectors, so the list cannot overflow.
    uint8_t changed[256];
    // Bytes used in the trace area that follows this record in the same mapping. It grows line by
    // line, so the trace survives a child that dies midway.
    size_t trace_bytes;
    int trace_truncated;
};
size_t g_run_trace_capacity = 0;  // bytes of trace a child can hand back

struct Descriptor {
    uint32_t base;
    // 64 bits wide because a 4 GB segment has the size 1 << 32, which 32 bits cannot hold.
    uint64_t limit;  // size in bytes
};

struct TimedIrq {
    int line;
    uint64_t at_ns;
};
struct CountedIrq {
    int line;
    // Counted down at the entry of each counted call; 1 means the next one.
    int calls_left;
};

// Everything that a reset must forget. Mappings, the host timer, the parked signal trace and the
// list of interrupt entries are kept outside, as they need other handling or outlive a reset.
struct State {
    Config config;
    uint64_t now = 0;
    std::vector<std::string> trace;

    // 8254 channel 0
    Pit pit{};
    // False from a control word until its count is complete, and after the single pulse of a
    // one-shot mode; no pulse falls due meanwhile.
    bool pit_running = false;
    bool pit_expect_low = true;
    uint8_t pit_low = 0;
    uint64_t pit_next_k = 1;  // index of the next output pulse since the load

    // 8259 master
    uint8_t irr = 0, isr = 0, imr = 0xF8;
    bool read_isr = false;
    // The simulated processor's interrupt flag. Requests still collect in irr while it is false,
    // but deliver takes none.
    bool iflag = true;
    std::vector<TimedIrq> timed;
    std::vector<CountedIrq> counted;

    // keyboard controller
    std::vector<uint8_t> kb_queue;  // bytes from kb_head on are still to come
    size_t kb_head = 0;             // (taking one never frees memory: the signal path takes them too)
    // A byte sits in kb_data unread. The next queued byte is held back until a read of port 0x60
    // or the host's handler takes this one.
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
    // DOS blocks are cut off upwards from here and not given back before the next reset.
    uint16_t dos_next_segment = kDosFirstSegment;
    uint32_t dos_blocks = 0;
    // This and the next two count attempts, failed ones included, and are compared with the
    // configured point at which failures begin.
    int dos_calls = 0;
    int alias_calls = 0;
    int heap_calls = 0;
    std::set<void*> heap_live;
};

State S;
// Until this is set, the timer signal and rearm leave the state alone; ensure_ready uses it to run
// a default reset on first use.
bool g_ready = false;
TraceFile g_file;
uint8_t* g_conv = nullptr;    // the first megabyte (the window range unused)
uint8_t* g_window = nullptr;  // 64 KB + a guard page
size_t g_page = 4096;

bool g_in_child = false;
RunShared* g_shared = nullptr;
char* g_shared_trace = nullptr;

// Interrupt entries by offset; the program's three entries come first so
// that their offsets do not depend on the order of isr_offset calls.
std::vector<void (*)(void)>& entries() {
    // The position in this list is part of the offset the program stores in its vectors, so
    // entries may be appended but not removed or reordered. The first three sit at 0x4000, 0x4040
    // and 0x4080.
    static std::vector<void (*)(void)> list = {frame_timer_entry, keyboard_entry, stopwatch_entry};
    return list;
}

// ---- the real clock and the timer signal ----------------------------------------
// Functions of the simulated PC the main flow is inside (the in-call flag);
// the timer signal delivers only when it is 0.
volatile sig_atomic_t g_busy = 0;
// Set while the timer signal delivers.
volatile sig_atomic_t g_async = 0;
bool g_real = false;             // Clock::real_time since the last reset
uint64_t g_origin_ns = 0;        // host monotonic time of the reset
bool g_timer_made = false;
timer_t g_timer;
// Lets rearm skip the system call when the target has not changed. It is volatile because the
// signal handler also sets it.
volatile uint64_t g_armed_at = UINT64_MAX;  // simulated time the timer is set for; UINT64_MAX: disarmed
// Describes the delivery now running: whether the timer signal started it, and how many simulated
// PC functions the interrupted flow was inside.
Delivery g_delivery{false, 0};

char* g_async_trace = nullptr;
size_t g_async_used = 0;
bool g_async_lost = false;

// The monotonic clock does not jump when the wall clock is set, and it is the clock the host timer
// is created on, so a time computed here can be used as its deadline.
uint64_t host_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void refresh_clock();
void rearm();

// One of these at the top of a function marks the simulated PC as occupied for the function's
// whole length. The plain read and write of the count are enough, because a handler that
// interrupts them puts the count back before it returns.
struct Busy {
    Busy() {
        g_busy = g_busy + 1;
        // Keeps the compiler from moving work on the shared state ahead of the increment, where
        // the handler would still think it free to deliver.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~Busy() {
        // Only the outermost exit sets the timer, and it does so while still counted: a signal
        // landing inside rearm then just asks for a retry instead of delivering over half-done
        // work.
        if (g_busy == 1 && g_real) rearm();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_busy = g_busy - 1;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// `at` on the simulated clock; UINT64_MAX disarms. A time already past
// fires at once.
void timer_arm(uint64_t at) {
    // With the virtual clock there is no timer, so callers such as run may arm or disarm without
    // asking.
    if (!g_timer_made) return;
    itimerspec deadline{};
    // An all-zero deadline is what disarms a POSIX timer, so UINT64_MAX just leaves it zero.
    // Otherwise the time becomes absolute: origin 5 s plus 1.5 s gives tv_sec 6 and tv_nsec
    // 500000000.
    if (at != UINT64_MAX) {
        uint64_t host = g_origin_ns + at;
        deadline.it_value.tv_sec = time_t(host / 1000000000u);
        deadline.it_value.tv_nsec = long(host % 1000000000u);
    }
    timer_settime(g_timer, TIMER_ABSTIME, &deadline, nullptr);
    g_armed_at = at;
}

void timer_signal(int);

// May be called again while a timer exists. The handler goes in before the timer is made, as the
// default action of SIGALRM would end the process.
void timer_start() {
    if (g_timer_made) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = timer_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the host's own waits go on undisturbed
    sigaction(SIGALRM, &action, nullptr);
    sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) {
        fprintf(stderr, "simulated PC: cannot create the real-time clock's timer: %s\n", strerror(errno));
        abort();
    }
    g_timer_made = true;
    g_armed_at = UINT64_MAX;
}

// The signal handler stays installed; a signal that still arrives finds g_timer_made false and
// does nothing.
void timer_stop() {
    if (!g_timer_made) return;
    timer_delete(g_timer);
    g_timer_made = false;
    g_armed_at = UINT64_MAX;
}

// ---- memory ---------------------------------------------------------------
void map_memory() {
    // The two areas are mapped once per process and only cleared by reset, so a pointer from
    // video_window outlives a reset.
    if (g_conv) return;
    g_page = (size_t)sysconf(_SC_PAGESIZE);
    g_conv = (uint8_t*)calloc(kConvSize, 1);
    void* w = mmap(nullptr, kWindowSize + g_page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (!g_conv || w == MAP_FAILED) fault("cannot map memory");
    g_window = (uint8_t*)w;
    // The page after the window allows no access, so a write running past 64 KB traps at once
    // instead of spoiling other memory.
    mprotect(g_window + kWindowSize, g_page, PROT_NONE);
}

// Maps a linear address to one of two separate areas: 0xA0000 to 0xAFFFF lies in g_window, the
// rest of the first megabyte in g_conv at the same offset. Text memory at 0xB8000 is thus g_conv +
// 0xB8000. The size makes sure that the whole access fits, not just its first byte.
uint8_t* linear_ptr(uint32_t linear, uint32_t size) {
    if (linear >= kWindowBase && linear < kWindowBase + kWindowSize) {
        if (linear + size > kWindowBase + kWindowSize) fault("access across the end of the video window");
        return g_window + (linear - kWindowBase);
    }
    // The sum is made in 64 bits; in 32 bits, 0xFFFFFFFF plus 1 would wrap to 0 and pass.
    if ((uint64_t)linear + size > kConvSize) fault("linear address 0x%x outside the first megabyte", linear);
    return g_conv + linear;
}

// ---- trace ------------------------------------------------------------------
// Moves the lines that signal deliveries left into the trace, in order:
// nothing else was traced while they were written.
void flush_async_trace() {
    // Appends to vectors and writes through stdio, so it must not run on the signal path. Callers
    // either come from the main flow or check g_async first.
    if (!g_async_used && !g_async_lost) return;
    size_t start = 0;
    for (size_t i = 0; i < g_async_used; ++i)
        if (g_async_trace[i] == '\n') {
            S.trace.emplace_back(g_async_trace + start, i - start);
            g_file.line(S.trace.back());
            start = i + 1;
        }
    // The mark goes after the lines that did fit, since those were written before room ran out.
    if (g_async_lost) {
        S.trace.emplace_back("(trace truncated)");
        g_file.line(S.trace.back());
    }
    g_async_used = 0;
    g_async_lost = false;
}

// Only fixed buffers on the signal path: no allocation, no stdio.
void add_line(const char* text, size_t length) {
    // The shared copy is made first and directly, for the signal path as well, so the parent can
    // read it even if the child crashes on the next step. A line without room is dropped whole and
    // leaves the truncation mark.
    if (g_in_child && g_shared) {
        size_t n = length + 1;
        if (g_shared->trace_bytes + n <= g_run_trace_capacity) {
            memcpy(g_shared_trace + g_shared->trace_bytes, text, length);
            g_shared_trace[g_shared->trace_bytes + length] = '\n';
            g_shared->trace_bytes += n;
        } else {
            g_shared->trace_truncated = 1;
        }
    }
    if (g_async) {
        if (g_async_trace && g_async_used + length + 1 <= kAsyncTraceBytes) {
            memcpy(g_async_trace + g_async_used, text, length);
            g_async_trace[g_async_used + length] = '\n';
            g_async_used += length + 1;
        } else {
            g_async_lost = true;
        }
        // Leaves before the vector and the file are touched, both of which may allocate.
        return;
    }
    // Parked lines are older than this one and have to go in ahead of it.
    flush_async_trace();
    S.trace.emplace_back(text, length);
    g_file.line(S.trace.back());
}

void tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tracef(const char* format, ...) {
    // Fixed size, so that tracing needs no allocation. vsnprintf returns the length the full text
    // would have had: for 300 characters n is cut to the 255 that were stored. A failed format
    // becomes an empty line.
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (size_t(n) >= sizeof buffer) n = int(sizeof buffer - 1);
    add_line(buffer, size_t(n));
}

const char* port_text(uint16_t port, char* buffer) {
    // Two digits for low ports ("0x21"), as many as needed above ("0x3c8"). The buffer must have 8
    // bytes.
    snprintf(buffer, 8, port < 0x100 ? "0x%02x" : "0x%x", port);
    return buffer;
}

// ---- 8254 channel 0 ----------------------------------------------------------
uint64_t pit_pulse_ns(uint64_t k) {
    // Each pulse is computed from the load time, not from the pulse before it, so rounding does
    // not add up. With count 65536 the first comes 54925401 ns after the load. The product needs
    // 128 bits: at that count it passes 64 bits after some 281000 pulses.
    unsigned __int128 t = (unsigned __int128)k * S.pit.count * 1000000000u / kPitHz;
    return S.pit.loaded_at_ns + (uint64_t)t;
}

void pit_load(uint32_t count) {
    // A written count of 0 stands for 65536, the longest period. Any load starts the pulse
    // numbering over from the present time.
    S.pit.count = count ? count : 65536;
    S.pit.loaded_at_ns = S.now;
    S.pit.waiting_high = false;
    S.pit_running = true;
    S.pit_next_k = 1;
}

// ---- keyboard ------------------------------------------------------------------
bool vector_holds_entry(uint8_t vector, void (*entry)(void)) {
    // Finds the entry's place in the list and compares the vector with the offset that place
    // implies; keyboard_entry, at index 1, must appear as 0x4040. An entry not in the list gives
    // false.
    const std::vector<void (*)(void)>& list = entries();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == entry)
            return S.vectors[vector].selector == kCodeSelector &&
                   S.vectors[vector].offset == kEntryOffsetBase + kEntryOffsetStep * i;
    return false;
}

void keyboard_take() {
    // Only the first read of a byte starts the gap. Reading port 0x60 again returns the same byte
    // and does not delay the next one.
    if (S.kb_full) {
        S.kb_full = false;
        S.kb_ready_ns = S.now + kKeyboardGapNs;
    }
}

// ---- interrupts ------------------------------------------------------------------
// Raises the request bits of every source that has become due by `t`.
void sync(uint64_t t) {
    if (S.pit_running && pit_pulse_ns(S.pit_next_k) <= t) {
        // Latest pulse index k with pulse_ns(k) <= t; the rest collapse into one request.
        uint64_t d = t - S.pit.loaded_at_ns;
        // Inverts pit_pulse_ns. Pulse k, rounded down, is at or before d exactly when k * count *
        // 10^9 < (d + 1) * kPitHz, hence the + 1 and - 1. For count 65536 and d = 120 ms this
        // gives 2: both pulses become one request, and pulse 3 is next.
        unsigned __int128 kmax =
            ((unsigned __int128)(d + 1) * kPitHz - 1) / ((unsigned __int128)S.pit.count * 1000000000u);
        S.irr |= 1;
        S.pit_next_k = (uint64_t)kmax + 1;
        // Modes 2 and 3 repeat; the others give one pulse per count written.
        if (S.pit.mode != 2 && S.pit.mode != 3) S.pit_running = false;
    }
    for (size_t i = 0; i < S.timed.size();) {
        if (S.timed[i].at_ns <= t) {
            S.irr |= uint8_t(1u << S.timed[i].line);
            // The following element moves into place i, so the index advances only when nothing
            // was erased.
            S.timed.erase(S.timed.begin() + i);
        } else {
            ++i;
        }
    }
    // A byte is released only while vector 9 holds the program's keyboard entry, so queued keys
    // wait until the handler is installed. The one-byte buffer must also be empty and the gap
    // since the last read over.
    if (!S.kb_full && S.kb_head < S.kb_queue.size() && t >= S.kb_ready_ns && vector_holds_entry(9, keyboard_entry)) {
        S.kb_data = S.kb_queue[S.kb_head++];
        S.kb_full = true;
        S.irr |= 2;
    }
}

// The next time at which a source raises a request, or UINT64_MAX.
uint64_t next_event_ns() {
    uint64_t next = UINT64_MAX;
    if (S.pit_running) next = pit_pulse_ns(S.pit_next_k);
    for (const TimedIrq& irq : S.timed)
        if (irq.at_ns < next) next = irq.at_ns;
    // These conditions must match the ones in sync. Reporting an event that sync would not take
    // would keep the loop in advance_ns going round at the same time for ever.
    if (!S.kb_full && S.kb_head < S.kb_queue.size() && vector_holds_entry(9, keyboard_entry)) {
        // A byte whose gap has already passed is due now, not at a time in the past.
        uint64_t at = S.kb_ready_ns > S.now ? S.kb_ready_ns : S.now;
        if (at < next) next = at;
    }
    return next;
}

int pick_line() {
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = uint8_t(1u << line);
        if (S.isr & bit) return -1;  // this and every lower priority wait for its EOI
        if ((S.irr & bit) && !(S.imr & bit)) return line;
    }
    return -1;
}

void (*entry_at(const Vector& v))(void) {
    // The reverse of isr_offset: 0x4080 is 0x80 past the base, so index 2, the stopwatch entry.
    // Another selector, an offset between two steps or an index past the list gives null, and
    // deliver then looks for the host's handler.
    if (v.selector != kCodeSelector || v.offset < kEntryOffsetBase) return nullptr;
    uint32_t delta = v.offset - kEntryOffsetBase;
    if (delta % kEntryOffsetStep) return nullptr;
    size_t index = delta / kEntryOffsetStep;
    return index < entries().size() ? entries()[index] : nullptr;
}

// What the host's own handler does: acknowledge, and for the keyboard take the byte.
void host_handler(int line) {
    // A byte may have been latched before the vector was set back to the host's. Left unread, it
    // would keep kb_full set and hold up the queue.
    if (line == 1) keyboard_take();
    S.isr &= uint8_t(~(1u << line));
}

void deliver() {
    while (S.iflag) {
        // Repeated on each pass because handlers call the platform too, which moves the clock and
        // can make more requests due.
        sync(S.now);
        int line = pick_line();
        if (line < 0) return;
        uint8_t bit = uint8_t(1u << line);
        // The request moves from pending to in service before the handler runs. The program's
        // handler must send an EOI through port 0x20; until then pick_line returns -1 for this
        // line and those below it, which also ends this loop.
        S.irr &= uint8_t(~bit);
        S.isr |= bit;
        Vector v = S.vectors[8 + line];
        void (*entry)(void) = entry_at(v);
        // As on a real interrupt gate, the handler starts with interrupts off, so its own platform
        // calls pass through deliver without nesting. The flag comes back on after it, as an IRET
        // would do.
        S.iflag = false;
        if (entry) {
            tracef("irq %d", line);
            // Saved and put back because a handler may turn interrupts on through irq_restore and
            // be interrupted itself.
            Delivery outer = g_delivery;
            // The handler's own Busy is taken off for a signal delivery, so there the number is 0
            // for an entry that broke into the program's own code, against 1 or more for one taken
            // at a platform call.
            g_delivery = Delivery{g_async != 0, int(g_busy) - (g_async ? 1 : 0)};
            entry();
            g_delivery = outer;
        } else if (v.selector == kHostSelector) {
            host_handler(line);
        } else {
            fault("IRQ %d reached vector %d holding %04x:%08x, which is no handler", line, 8 + line,
                  v.selector, v.offset);
        }
        S.iflag = true;
    }
}

void ensure_ready();

void refresh_clock() {
    if (!g_real) return;
    uint64_t t = host_ns() - g_origin_ns;
    // Simulated time never goes back. With the virtual clock this function does nothing, and leave
    // and advance_ns move the time.
    if (t > S.now) S.now = t;
}

// At the outermost exit from the simulated PC (and after a signal delivery):
// the timer is set for the next request, or for now when one is waiting
// that could be taken at once (after an EOI, say), so that it is taken
// even if the main flow makes no further call.
void rearm() {
    if (!g_ready || !g_timer_made) return;
    uint64_t target = next_event_ns();
    // With interrupts off a waiting request does not pull the target forward, since the signal
    // could not deliver it; irq_restore takes it later.
    if (S.iflag && pick_line() >= 0) target = S.now;
    if (target != g_armed_at) timer_arm(target);
}

void timer_signal(int) {
    // The signal can land between a failed call in the main flow and its look at errno, so the
    // value must come out unchanged.
    int saved_errno = errno;
    if (g_ready && g_real && g_timer_made) {
        if (g_busy != 0) {
            // Inside the simulated PC: the request waits for a call's entry;
            // try again shortly in case the main flow leaves for a long run
            // of its own code before the exit re-arms.
            timer_arm(host_ns() - g_origin_ns + kSignalRetryNs);
        } else {
            Busy busy;
            // Sends trace lines to the parked buffer for the length of the delivery. It is cleared
            // before Busy ends, whose exit then sets the timer for the next event.
            g_async = 1;
            refresh_clock();
            // Needed besides deliver, which does no sync while interrupts are off; this way the
            // request is at least recorded.
            sync(S.now);
            deliver();
            g_async = 0;
        }
    }
    errno = saved_errno;
}

// The entry of every counted platform call: interrupts due are taken first.
void enter() {
    ensure_ready();
    refresh_clock();
    for (size_t i = 0; i < S.counted.size();) {
        // A count of 3 lets two counted calls pass and falls due at the entry of the third. Calls
        // made by interrupt handlers count as well.
        if (--S.counted[i].calls_left <= 0) {
            S.irr |= uint8_t(1u << S.counted[i].line);
            S.counted.erase(S.counted.begin() + i);
        } else {
            ++i;
        }
    }
    // Raises requests even when interrupts are off, so that a program polling the controller
    // through port 0x20 sees them.
    sync(S.now);
    deliver();
}
void leave() {
    // Charged after the work, so a call sees the time at which it began; what falls due during it
    // is taken at the next entry.
    if (!g_real) S.now += call_cost_ns;
}

// ---- VGA -------------------------------------------------------------------------
struct ModeRegisters {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];
};

const ModeRegisters kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x50, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const ModeRegisters kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// The BIOS default palette: the 16 EGA colours, a grey ramp, then colour
// ramps; entry 0 black as on real cards, but far from all black.
void load_default_palette() {
    static const uint8_t ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 256; ++i) {
        // Components are 6 bits wide, 0 to 63. Entry 40 has j = 8 and becomes 12, 16, 50. The
        // direct write leaves dac_data_writes alone, so that count covers port writes only.
        uint8_t* e = S.vga.dac[i];
        if (i < 16) {
            memcpy(e, ega[i], 3);
        } else if (i < 32) {
            e[0] = e[1] = e[2] = grey[i - 16];
        } else if (i < 248) {
            int j = i - 32;
            e[0] = uint8_t((j * 7 + 20) & 0x3F);
            e[1] = uint8_t((j * 13 + 40) & 0x3F);
            e[2] = uint8_t((j * 29 + 10) & 0x3F);
        } else {
            e[0] = e[1] = e[2] = 0;
        }
    }
}

void load_registers(const ModeRegisters& r) {
    S.vga.misc = r.misc;
    // Cleared first so that registers beyond those in the table do not keep values from the
    // previous mode.
    memset(S.vga.seq, 0, sizeof S.vga.seq);
    memset(S.vga.crtc, 0, sizeof S.vga.crtc);
    memset(S.vga.gc, 0, sizeof S.vga.gc);
    memset(S.vga.attr, 0, sizeof S.vga.attr);
    memcpy(S.vga.seq, r.seq, sizeof r.seq);
    memcpy(S.vga.crtc, r.crtc, sizeof r.crtc);
    memcpy(S.vga.gc, r.gc, sizeof r.gc);
    memcpy(S.vga.attr, r.attr, sizeof r.attr);
    // The next write to port 0x3C0 is taken as an index, whatever half-finished pair the program
    // had left.
    S.vga.attr_expect_index = true;
    S.vga.attr_index = 0x20;  // palette address source on: display running
    S.vga.dac_write_index = 0;
    S.dac_component = 0;
    S.vga.window_position[0] = S.vga.window_position[1] = 0;
}

void set_bios_mode(uint8_t al) {
    // Bit 7 asks for memory to be kept: 0x93 sets mode 0x13 without clearing the window. Any mode
    // other than 0x13 gets the text registers, though bios_mode still records the number asked
    // for.
    uint8_t mode = al & 0x7F;
    bool keep_memory = (al & 0x80) != 0;
    if (mode == 0x13) {
        load_registers(kMode13);
        if (!keep_memory) memset(g_window, 0, kWindowSize);
    } else {
        load_registers(kMode03);
        if (!keep_memory)
            for (uint32_t a = 0xB8000; a < 0xC0000; a += 2) {
                g_conv[a] = 0x20;
                g_conv[a + 1] = 0x07;
            }
    }
    load_default_palette();
    S.vga.bios_mode = mode;
    S.vga.vbe_mode = 0;
}

struct Timing {
    uint64_t lines, active_lines, retrace_start, retrace_lines;
};

Timing display_timing() {
    // Sync polarity in the miscellaneous output register selects the line count.
    if ((S.vga.misc & 0xC0) == 0xC0) return Timing{525, 480, 490, 2};
    return Timing{449, 400, 412, 2};
}

uint8_t input_status1() {
    // The beam position follows from the clock alone, with no state kept. At 13100000 ns in a
    // 449-line frame the line is 412, in the retrace, and the value is 0x09. Bit 0 is set outside
    // the visible pixels, bit 3 in the vertical retrace. Polling ends with the virtual clock too,
    // since each read costs time.
    Timing t = display_timing();
    uint64_t frame = t.lines * kLineNs;
    uint64_t pos = S.now % frame;
    uint64_t line = pos / kLineNs;
    uint64_t in_line = pos % kLineNs;
    uint8_t value = 0;
    if (line >= t.active_lines || in_line >= kLineActiveNs) value |= 0x01;
    if (line >= t.retrace_start && line < t.retrace_start + t.retrace_lines) value |= 0x08;
    return value;
}

void crtc_write(uint8_t index, uint8_t value) {
    index &= 0x1F;
    // Bit 7 of register 0x11 locks registers 0 to 7. Both mode tables load 0x8E there, so a
    // program must clear that bit before it can change the horizontal timing.
    if (index <= 7 && (S.vga.crtc[0x11] & 0x80)) {
        // Protected; only the line-compare bit of the overflow register stays writable.
        if (index == 7) S.vga.crtc[7] = uint8_t((S.vga.crtc[7] & ~0x10) | (value & 0x10));
        return;
    }
    S.vga.crtc[index] = value;
}

// ---- ports -------------------------------------------------------------------------
void port_write(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x20:
        if ((value & 0x18) == 0x08) {  // OCW3
            // Chooses what a read of port 0x20 returns: 0x0A selects the pending requests, 0x0B
            // the lines in service.
            if (value & 0x02) S.read_isr = (value & 0x01) != 0;
        } else if (!(value & 0x10)) {  // OCW2
            uint8_t command = value >> 5;
            if (command == 1) {  // non-specific EOI: the highest priority in service
                for (int line = 0; line < 8; ++line)
                    if (S.isr & (1u << line)) {
                        S.isr &= uint8_t(~(1u << line));
                        break;
                    }
            } else if (command == 3) {
                S.isr &= uint8_t(~(1u << (value & 7)));
            }
        }
        break;
    case 0x21:
        // Requests already pending stay so; unmasking a line lets the next delivery take it.
        S.imr = value;
        break;
    case 0x40: {
        // Bits 4 and 5 of the last control word say which bytes of the count follow: low only,
        // high only, or low then high. In the last case 0x74 and then 0x40 load 0x4074, which is
        // 16500.
        uint8_t access = (S.pit.control >> 4) & 3;
        if (access == 1) {
            pit_load(value);
        } else if (access == 2) {
            pit_load(uint32_t(value) << 8);
        } else if (S.pit_expect_low) {
            S.pit_low = value;
            // The count takes effect only with the high byte. A new count written without a
            // control word leaves the old one running in between.
            S.pit_expect_low = false;
            S.pit.waiting_high = true;
        } else {
            S.pit_expect_low = true;
            pit_load(uint32_t(S.pit_low) | (uint32_t(value) << 8));
        }
        break;
    }
    case 0x43: {
        uint8_t channel = value >> 6;
        uint8_t access = (value >> 4) & 3;
        if (channel != 0 || access == 0) break;  // other channels and latches: not modelled
        S.pit.control = value;
        S.pit.mode = (value >> 1) & 7;
        // Modes 6 and 7 are other codes for 2 and 3, and sync looks only for 2 and 3 as the
        // repeating ones.
        if (S.pit.mode > 5) S.pit.mode -= 4;
        S.pit_running = false;  // stops until the new count is complete
        S.pit_expect_low = true;
        S.pit.waiting_high = false;
        break;
    }
    case 0x60:
        break;
    case 0x61:
        S.port61 = value;
        break;
    case 0x3C0:
        // Index and data share this port and alternate. A read of 0x3DA brings the turn back to
        // the index.
        if (S.vga.attr_expect_index) {
            S.vga.attr_index = value & 0x3F;
        } else {
            S.vga.attr[S.vga.attr_index & 0x1F] = value;
        }
        S.vga.attr_expect_index = !S.vga.attr_expect_index;
        break;
    case 0x3C2:
        S.vga.misc = value;
        break;
    case 0x3C4:
        S.seq_index = value & 7;
        break;
    case 0x3C5:
        S.vga.seq[S.seq_index] = value;
        break;
    case 0x3C7:
        S.dac_read_index = value;
        S.dac_read_component = 0;
        break;
    case 0x3C8:
        S.vga.dac_write_index = value;
        S.dac_component = 0;
        break;
    case 0x3C9:
        // Red, green and blue come as three writes. After the third the index moves on, so a whole
        // palette can be sent after one write to 0x3C8.
        S.vga.dac[S.vga.dac_write_index][S.dac_component] = value & 0x3F;
        ++S.vga.dac_data_writes;
        if (++S.dac_component == 3) {
            S.dac_component = 0;
            ++S.vga.dac_write_index;
        }
        break;
    case 0x3CE:
        S.gc_index = value & 0x0F;
        break;
    case 0x3CF:
        S.vga.gc[S.gc_index] = value;
        break;
    case 0x3D4:
        S.crtc_index = value & 0x1F;
        break;
    case 0x3D5:
        crtc_write(S.crtc_index, value);
        break;
    default:
        break;
    }
}

uint8_t port_read(uint16_t port) {
    switch (port) {
    case 0x20:
        return S.read_isr ? S.isr : S.irr;
    case 0x21:
        return S.imr;
    case 0x60: {
        // The byte stays in kb_data after it is taken, so a read with nothing new waiting returns
        // the last one again.
        uint8_t value = S.kb_data;
        keyboard_take();
        return value;
    }
    case 0x61:
        return S.port61;
    case 0x64:
        return uint8_t(0x14 | (S.kb_full ? 1 : 0));
    case 0x3C0:
        return S.vga.attr_index;
    case 0x3C1:
        return S.vga.attr[S.vga.attr_index & 0x1F];
    case 0x3C4:
        return S.seq_index;
    case 0x3C5:
        return S.vga.seq[S.seq_index];
    case 0x3C8:
        return S.vga.dac_write_index;
    case 0x3C9: {
        // Reading has its own index and component, so it does not disturb a half-written colour.
        uint8_t value = S.vga.dac[S.dac_read_index][S.dac_read_component];
        if (++S.dac_read_component == 3) {
            S.dac_read_component = 0;
            ++S.dac_read_index;
        }
        return value;
    }
    case 0x3CC:
        return S.vga.misc;
    case 0x3CE:
        return S.gc_index;
    case 0x3CF:
        return S.vga.gc[S.gc_index];
    case 0x3D4:
        return S.crtc_index;
    case 0x3D5:
        return S.vga.crtc[S.crtc_index];
    case 0x3DA:
        // Programs read this port before writing 0x3C0, so as to be sure that the next byte is
        // taken as an index.
        S.vga.attr_expect_index = true;
        return input_status1();
    default:
        return 0xFF;
    }
}

// ---- video BIOS --------------------------------------------------------------------
struct Regs {
    uint32_t eax, ebx, ecx, edx, edi;
    uint16_t es;
};

bool vbe_mode_listed(uint16_t mode) {
    for (uint16_t m : S.config.vbe_modes)
        if (m == mode) return true;
    return false;
}

// Stored byte by byte, low first, so neither the host's byte order nor alignment matters.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void mode_geometry(uint16_t mode, uint16_t* w, uint16_t* h) {
    switch (mode) {
    case 0x100: *w = 640; *h = 400; break;
    case 0x103: *w = 800; *h = 600; break;
    case 0x105: *w = 1024; *h = 768; break;
    case 0x107: *w = 1280; *h = 1024; break;
    default: *w = 640; *h = 480; break;
    }
}

// A 16-bit BIOS result must leave the upper half of EAX as the caller had it.
void set_ax(Regs& r, uint16_t ax) { r.eax = (r.eax & 0xFFFF0000u) | ax; }

// One INT 10h. `buffer` is where ES:DI points, or null for a register-only call.
void video_bios(Regs& r, uint8_t* buffer) {
    uint16_t ax = uint16_t(r.eax);
    uint8_t ah = uint8_t(ax >> 8);
    if (ah == 0x00) {
        set_bios_mode(uint8_t(ax));
        return;
    }
    if (ah == 0x0F) {
        // AH holds 80 columns, AL the mode: text mode 3 gives 0x5003. BH, the active page, is set
        // to 0.
        set_ax(r, uint16_t(0x5000 | S.vga.bios_mode));
        r.ebx &= 0xFFFF00FFu;
        return;
    }
    if (ah != 0x4F || S.config.vbe == Vbe::none) return;  // no VBE: AX comes back as it went
    switch (uint8_t(ax)) {
    case 0x00: {
        // Without a buffer the call still succeeds but has nowhere to put the block.
        if (buffer) {
            memcpy(buffer, "VESA", 4);
            put16(buffer + 4, S.config.vbe == Vbe::v12 ? 0x0102 : 0x0200);
            // OEM string at +0xC0 and the mode list at +0x40 of the same buffer.
            uint16_t off = uint16_t(r.edi);
            put16(buffer + 6, uint16_t(off + 0xC0));
            put16(buffer + 8, r.es);
            memset(buffer + 10, 0, 4);
            put16(buffer + 14, uint16_t(off + 0x40));
            put16(buffer + 16, r.es);
            put16(buffer + 18, S.config.vbe_memory_units);
            size_t n = 0;
            // At most 63 modes fit: the list starts at +0x40 and its 0xFFFF end mark then takes
            // +0xBE and +0xBF, right below the string at +0xC0.
            for (; n < S.config.vbe_modes.size() && n < 63; ++n)
                put16(buffer + 0x40 + 2 * n, S.config.vbe_modes[n]);
            put16(buffer + 0x40 + 2 * n, 0xFFFF);
            strcpy((char*)buffer + 0xC0, "VORN simulated VGA");
        }
        set_ax(r, 0x004F);
        return;
    }
    case 0x01: {
        // The top two bits are flags, not part of the number: 0x4101 asks about mode 0x101.
        uint16_t mode = uint16_t(r.ecx) & 0x3FFF;
        bool fails = !vbe_mode_listed(mode);
        // A mode in this list refuses its information even when the card lists it. Function 0x02
        // does not look here, so the mode can still be set.
        for (uint16_t m : S.config.vbe_info_fail)
            if (m == mode) fails = true;
        if (fails) {
            set_ax(r, 0x014F);
            return;
        }
        if (buffer) {
            uint16_t w, h;
            mode_geometry(mode, &w, &h);
            memset(buffer, 0, 256);
            put16(buffer + 0, 0x001B);
            buffer[2] = S.config.window_a_attributes;
            buffer[3] = S.config.window_b_attributes;
            put16(buffer + 4, S.config.granularity_kb);
            put16(buffer + 6, 64);
            // A window without attributes does not exist and gets segment 0. The present ones
            // share the same 64 KB at 0xA000.
            put16(buffer + 8, S.config.window_a_attributes ? 0xA000 : 0);
            put16(buffer + 10, S.config.window_b_attributes ? 0xA000 : 0);
            put16(buffer + 16, w);
            put16(buffer + 18, w);
            put16(buffer + 20, h);
            buffer[22] = 8;
            buffer[23] = 16;
            buffer[24] = 1;
            buffer[25] = 8;
            buffer[26] = 1;
            buffer[27] = 4;  // packed pixel
            buffer[29] = 0;
            buffer[30] = 1;
        }
        set_ax(r, 0x004F);
        return;
    }
    case 0x02: {
        uint16_t mode = uint16_t(r.ebx) & 0x3FFF;
        if (!vbe_mode_listed(mode)) {
            set_ax(r, 0x014F);
            return;
        }
        // VBE modes use the registers of mode 0x13, so their simulated display timing is the same
        // as there.
        load_registers(kMode13);
        if (!(r.ebx & 0x8000)) memset(g_window, 0, kWindowSize);
        load_default_palette();
        S.vga.bios_mode = uint8_t(mode);
        S.vga.vbe_mode = mode;
        set_ax(r, 0x004F);
        return;
    }
    case 0x05: {
        uint8_t bh = uint8_t(r.ebx >> 8), bl = uint8_t(r.ebx);
        // A window number above 1 picks up B's attributes here but is refused on the next line,
        // before it can index window_position.
        uint8_t attributes = bl == 0 ? S.config.window_a_attributes : S.config.window_b_attributes;
        if (bl > 1 || attributes == 0) {
            set_ax(r, 0x014F);
            return;
        }
        if (bh == 0) {
            // The position counts in granules. With 4 KB granules and 16 units (1024 KB), 255 is
            // accepted and 256, which would start at the very end, is refused.
            uint64_t kb = uint64_t(uint16_t(r.edx)) * S.config.granularity_kb;
            if (kb >= uint64_t(S.config.vbe_memory_units) * 64) {
                set_ax(r, 0x014F);
                return;
            }
            // The number alone is kept. Memory access goes to the same g_window at any position,
            // so what was written through one bank is seen through the others.
            S.vga.window_position[bl] = uint16_t(r.edx);
        } else if (bh == 1) {
            r.edx = (r.edx & 0xFFFF0000u) | S.vga.window_position[bl];
        } else {
            set_ax(r, 0x014F);
            return;
        }
        set_ax(r, 0x004F);
        return;
    }
    default:
        set_ax(r, 0x014F);
        return;
    }
}

// ---- selectors -------------------------------------------------------------------
const Descriptor& descriptor(uint16_t selector) {
    // An unknown selector ends the program, as a protection fault would, instead of yielding some
    // default segment.
    auto it = S.descriptors.find(selector);
    if (it == S.descriptors.end()) fault("general protection: selector 0x%04x is not valid", selector);
    return it->second;
}

uint8_t* block_ptr(uint16_t selector, uint32_t offset, uint32_t size) {
    const Descriptor& d = descriptor(selector);
    // The end of the access counts, not its start: in a block of 16 paragraphs, 256 bytes, a
    // 4-byte read may begin at 252 but not at 253.
    if ((uint64_t)offset + size > d.limit)
        fault("general protection: offset 0x%x beyond the limit of selector 0x%04x", offset, selector);
    return linear_ptr(d.base + offset, size);
}

uint16_t new_selector(const Descriptor& d) {
    // Gives 0x40, 0x48, 0x50 and so on. The descriptor is copied, and a selector is not used again
    // before the next reset.
    uint16_t selector = S.next_selector;
    S.next_selector = uint16_t(S.next_selector + 8);
    S.descriptors[selector] = d;
    return selector;
}

void ensure_ready() {
    if (!g_ready) reset(Config());
}

// ---- parsing for config_from_env --------------------------------------------------
bool parse_number(const std::string& text, int base, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) s += 2;
    if (!*s) return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    unsigned long value = strtoul(s, &end, base);
    // strtoul itself accepts leading blanks and signs and turns "-1" into a huge value, so these
    // are refused by their first character. *end catches trailing text.
    if (errno || *end || value > max || *s == '-' || *s == '+' || *s == ' ') return false;
    *out = value;
    return true;
}

std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::string current;
    bool any = false;
    for (char c : text) {
        if (strchr(separators, c)) {
            // Empty pieces are dropped, so "1e, 9e", with two separators in a row, gives two
            // parts.
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) parts.push_back(current);
    return parts;
}

bool parse_hex_list16(const std::string& text, std::vector<uint16_t>* out) {
    // Collected apart, so a bad element leaves the caller's list as it was.
    std::vector<uint16_t> list;
    for (const std::string& part : split(text, ", ")) {
        unsigned long v;
        if (!parse_number(part, 16, 0xFFFF, &v)) return false;
        list.push_back(uint16_t(v));
    }
    *out = list;
    return true;
}

}  // namespace

// ===== control API ===================================================================
bool config_from_env(Config* config, std::string* error) {
    // Fills in the message, if the caller wants one, and returns false. Variables handled before
    // the malformed one have already changed the config by then.
    auto fail = [&](const char* name, const char* value, const char* expected) {
        if (error) *error = std::string(name) + ": malformed value \"" + value + "\" (expected " + expected + ")";
        return false;
    };
    const char* v;
    if ((v = getenv("MEMGAUGE_SIM_VBE"))) {
        std::string s = v;
        if (s == "none") config->vbe = Vbe::none;
        else if (s == "1.2") config->vbe = Vbe::v12;
        else if (s == "2.0") config->vbe = Vbe::v20;
        else return fail("MEMGAUGE_SIM_VBE", v, "none, 1.2 or 2.0");
    }
    if ((v = getenv("MEMGAUGE_SIM_VBE_MODES")))
        if (!parse_hex_list16(v, &config->vbe_modes))
            return fail("MEMGAUGE_SIM_VBE_MODES", v, "a comma-separated list of hex mode numbers");
    if ((v = getenv("MEMGAUGE_SIM_VBE_INFO_FAIL")))
        if (!parse_hex_list16(v, &config->vbe_info_fail))
            return fail("MEMGAUGE_SIM_VBE_INFO_FAIL", v, "a comma-separated list of hex mode numbers");
    if ((v = getenv("MEMGAUGE_SIM_VBE_GRANULARITY"))) {
        unsigned long n;
        if (!parse_number(v, 10, 0xFFFF, &n)) return fail("MEMGAUGE_SIM_VBE_GRANULARITY", v, "KB, 0 to 65535");
        config->granularity_kb = uint16_t(n);
    }
    if ((v = getenv("MEMGAUGE_SIM_VBE_MEMORY"))) {
        unsigned long n;
        if (!parse_number(v, 10, 0xFFFF, &n)) return fail("MEMGAUGE_SIM_VBE_MEMORY", v, "64 KB units, 0 to 65535");
        config->vbe_memory_units = uint16_t(n);
    }
    if ((v = getenv("MEMGAUGE_SIM_VBE_WINDOWS"))) {
        std::vector<std::string> parts = split(v, ",");
        unsigned long a, b;
        // Base 0 lets each value be decimal or 0x hex, and a leading 0 makes it octal. Both
        // windows must be given.
        if (parts.size() != 2 || !parse_number(parts[0], 0, 0xFF, &a) || !parse_number(parts[1], 0, 0xFF, &b))
            return fail("MEMGAUGE_SIM_VBE_WINDOWS", v, "window A and B attributes, e.g. 7,0");
        config->window_a_attributes = uint8_t(a);
        config->window_b_attributes = uint8_t(b);
    }
    if ((v = getenv("MEMGAUGE_SIM_TRACE"))) config->trace_file = v;
    if ((v = getenv("MEMGAUGE_SIM_CLOCK"))) {
        std::string s = v;
        if (s == "virtual") config->clock = Clock::virtual_time;
        else if (s == "real") config->clock = Clock::real_time;
        else return fail("MEMGAUGE_SIM_CLOCK", v, "virtual or real");
    }
    if ((v = getenv("MEMGAUGE_SIM_KEYS"))) {
        std::vector<uint8_t> keys;
        for (const std::string& part : split(v, ", ")) {
            unsigned long n;
            if (!parse_number(part, 16, 0xFF, &n)) return fail("MEMGAUGE_SIM_KEYS", v, "hex bytes, e.g. 1e 9e");
            keys.push_back(uint8_t(n));
        }
        config->keys = keys;
    }
    return true;
}

void reset(const Config& config) {
    // Keeps the timer signal from delivering while the state is half replaced.
    Busy busy;
    map_memory();
    // Writes out the old run's last lines before its file object is replaced below.
    g_file.finish();
    // Drops the list of live heap blocks too, so a block from before a reset must not be given to
    // heap_free after it.
    S = State();
    S.config = config;
    g_ready = true;

    g_real = config.clock == Clock::real_time;
    // Real simulated time starts from 0 here.
    g_origin_ns = host_ns();
    g_async_used = 0;
    g_async_lost = false;
    g_delivery = Delivery{false, 0};
    if (g_real) {
        // Mapped on the first real-time reset and kept for later ones. The pages are not reserved,
        // so 64 MB is a ceiling and not a cost.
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
    // Access must come back before the clearing: a protection set by video_window_protect_from
    // outlives the state and would make the memset crash.
    mprotect(g_window, kWindowSize, PROT_READ | PROT_WRITE);
    memset(g_window, 0, kWindowSize);
    set_bios_mode(0x03);
    // Port writes made by the program are counted from here.
    S.vga.dac_data_writes = 0;

    for (int i = 0; i < 256; ++i) S.vectors[i] = initial_vector(uint8_t(i));
    // These three cover the full 4 GB from 0, but linear_ptr still holds accesses to the first
    // megabyte.
    S.descriptors[kHostSelector] = Descriptor{0, uint64_t(1) << 32};
    S.descriptors[kCodeSelector] = Descriptor{0, uint64_t(1) << 32};
    S.descriptors[kDataSelector] = Descriptor{0, uint64_t(1) << 32};

    sim_flush_count = 0;
}

// The reference is to the live list, which grows with later calls and is emptied by reset and
// trace_clear; copy it to compare two moments.
const std::vector<std::string>& trace() {
    Busy busy;
    ensure_ready();
    // From an entry that the timer signal runs the lines stay parked (no
    // allocation there); the main flow sees them at its next look.
    if (!g_async) flush_async_trace();
    return S.trace;
}
void trace_clear() {
    Busy busy;
    ensure_ready();
    // Clearing frees memory, so from an entry run by the signal the request is ignored.
    if (g_async) return;
    g_async_used = 0;
    g_async_lost = false;
    S.trace.clear();
}
void trace_file_finish() {
    Busy busy;
    if (g_ready && !g_async) flush_async_trace();
    g_file.finish();
}

// Costs no simulated time and delivers nothing, so looking at the clock does not disturb a run.
uint64_t now_ns() {
    Busy busy;
    ensure_ready();
    refresh_clock();
    return S.now;
}

Delivery current_delivery() { return g_delivery; }

void advance_ns(uint64_t ns) {
    Busy busy;
    ensure_ready();
    refresh_clock();
    if (g_real) {
        // Real time passes by itself: wait for it, taking interrupts as they come.
        uint64_t target = S.now + ns;
        // The loop keeps the host busy until the target instead of sleeping. The check comes after
        // deliver, so a request due at the target itself is still taken before returning.
        for (;;) {
            sync(S.now);
            deliver();
            if (S.now >= target) break;
            refresh_clock();
        }
        return;
    }
    uint64_t target = S.now + ns;
    // Step from event to event so that each handler runs at its own time.
    // After a sync every source's next event lies beyond the clock, so the
    // loop always moves on.
    for (;;) {
        uint64_t next = next_event_ns();
        if (next > target) break;
        // An event may be due already, for example when a handler's calls moved the clock past it;
        // time must not be set back to it.
        if (next > S.now) S.now = next;
        sync(S.now);
        deliver();
    }
    // Handlers can have carried the clock beyond the target, and then it stays where they left it.
    if (S.now < target) S.now = target;
    sync(S.now);
    deliver();
}

void schedule_irq(int line, uint64_t at_ns) {
    Busy busy;
    ensure_ready();
    // The time is absolute on the simulated clock. One already past is raised at the next sync,
    // not here.
    S.timed.push_back(TimedIrq{line & 7, at_ns});
}

void schedule_irq_after_calls(int line, int calls) {
    Busy busy;
    ensure_ready();
    S.counted.push_back(CountedIrq{line & 7, calls});
}

bool interrupts_enabled() {
    Busy busy;
    ensure_ready();
    return S.iflag;
}
uint8_t pic_in_service() {
    Busy busy;
    ensure_ready();
    return S.isr;
}
// Shows the requests as of the last sync; it does not look for newly due ones.
uint8_t pic_pending() {
    Busy busy;
    ensure_ready();
    return S.irr;
}
uint8_t pic_mask() {
    Busy busy;
    ensure_ready();
    return S.imr;
}

Pit pit() {
    Busy busy;
    ensure_ready();
    return S.pit;
}

// A reference to live registers, unlike pit, which gives a copy; it changes with the next port
// write or mode set.
const Vga& vga() {
    Busy busy;
    ensure_ready();
    return S.vga;
}

uint8_t* video_window() {
    Busy busy;
    ensure_ready();
    return g_window;
}

void keyboard_queue(const std::vector<uint8_t>& bytes) {
    Busy busy;
    ensure_ready();
    for (uint8_t b : bytes) S.kb_queue.push_back(b);
}

size_t keyboard_bytes_left() {
    Busy busy;
    ensure_ready();
    // A byte already latched for port 0x60 is no longer counted, even if it has not been read.
    return S.kb_queue.size() - S.kb_head;
}

void video_window_protect_from(uint32_t offset) {
    Busy busy;
    ensure_ready();
    // Rounded up because protection works in whole pages: with 4096-byte pages, offset 0x1234
    // protects from 0x2000. The bytes between stay accessible.
    size_t from = (offset + g_page - 1) / g_page * g_page;
    if (from >= kWindowSize) return;
    mprotect(g_window + from, kWindowSize - from, PROT_NONE);
}

void video_window_unprotect() {
    Busy busy;
    ensure_ready();
    mprotect(g_window, kWindowSize, PROT_READ | PROT_WRITE);
}

Vector vector(uint8_t number) {
    Busy busy;
    ensure_ready();
    return S.vectors[number];
}

// Every vector gets a different offset (vector 9 is 0x1090), so a handler put back into the wrong
// vector shows up in the comparison in finish_child.
Vector initial_vector(uint8_t number) { return Vector{kHostSelector, kInitialOffsetBase + 0x10u * number}; }

uint32_t dos_blocks_allocated() {
    Busy busy;
    ensure_ready();
    return S.dos_blocks;
}
uint32_t heap_blocks_live() {
    Busy busy;
    ensure_ready();
    return uint32_t(S.heap_live.size());
}
uint32_t flush_count() { return sim_flush_count; }

// ---- sim::run -------------------------------------------------------------------
namespace {
[[noreturn]] void finish_child(int status, bool exited) {
    // From here on no delivery: the state is being handed over.
    g_busy = g_busy + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    timer_stop();
    // Written out by hand because _exit below does not flush stdio.
    fflush(stdout);
    flush_async_trace();
    g_file.finish();
    RunShared* sh = g_shared;
    sh->status = status;
    sh->exited = exited ? 1 : 0;
    sh->pit = S.pit;
    sh->vga = S.vga;
    sh->changed_count = 0;
    for (int i = 0; i < 256; ++i) {
        Vector init = initial_vector(uint8_t(i));
        // Compares with the starting values, so a vector that was changed and properly restored is
        // not listed.
        if (S.vectors[i].selector != init.selector || S.vectors[i].offset != init.offset)
            sh->changed[sh->changed_count++] = uint8_t(i);
    }
    // Must stay last: it tells the parent that the fields above are complete.
    sh->done = 1;
    _exit(0);
}
}  // namespace

RunOutcome run(const std::function<int()>& body) {
    Busy busy;
    ensure_ready();
    flush_async_trace();
    // The parent only waits; its timer rests until the exit re-arms it.
    timer_arm(UINT64_MAX);
    RunOutcome outcome;
    outcome.status = -1;
    outcome.exited = false;
    outcome.pit = S.pit;
    outcome.vga = S.vga;

    // Text still buffered at the fork would be held by both processes and could come out twice.
    fflush(stdout);
    fflush(stderr);
    if (g_file.fp) fflush(g_file.fp);

    FILE* out = tmpfile();
    // Only the pages the child writes are used; a smaller area where the
    // system refuses a large reservation.
    size_t shared_size = 0;
    void* mem = MAP_FAILED;
    // Tries 512, 128, 32, 8 and 2 MB. The capacity that worked is stored before the fork, so the
    // child's add_line knows its limit.
    for (size_t capacity = size_t(512) << 20; capacity >= (size_t(1) << 20) && mem == MAP_FAILED; capacity /= 4) {
        shared_size = sizeof(RunShared) + capacity;
        mem = mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        g_run_trace_capacity = capacity;
    }
    if (!out || mem == MAP_FAILED) fault("sim::run: cannot set up the child's channels");
    RunShared* sh = (RunShared*)mem;
    memset(sh, 0, sizeof *sh);
    char* trace_area = (char*)mem + sizeof(RunShared);

    pid_t pid = fork();
    if (pid < 0) fault("sim::run: fork failed: %s", strerror(errno));
    if (pid == 0) {
        // Descriptor 1 now shares the temporary file and its position with the parent's stream.
        dup2(fileno(out), 1);
        g_in_child = true;
        g_shared = sh;
        g_shared_trace = trace_area;
        // The child's trace starts with the body's first event, not with a copy of the parent's.
        S.trace.clear();
        // The run's trace file is written afresh by the child.
        if (g_file.fp) {
            fclose(g_file.fp);
            g_file.fp = nullptr;
        }
        // Forgets the run the parent was holding back, which would otherwise lead the child's
        // file.
        g_file.count = 0;
        g_file.open_fresh();
        // Timers are not inherited: the child makes its own, then leaves the
        // simulated PC for the body.
        if (g_real) {
            g_timer_made = false;
            timer_start();
            rearm();
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // The count inherited from the parent's Busy would block signal deliveries for the whole
        // body. That object is never destroyed in the child, since finish_child does not return.
        g_busy = 0;
        int status = body();
        finish_child(status, false);
    }

    // The file, if any, now holds the child's trace; the caller writes no more to it.
    g_file.abandon();

    int wstatus = 0;
    // A signal to the parent can interrupt the wait without the child having ended.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    fflush(out);
    // The shared position stands where the child stopped writing, so the parent goes back to the
    // start to read.
    fseek(out, 0, SEEK_SET);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) outcome.output.append(buffer, n);
    fclose(out);

    size_t start = 0;
    for (size_t i = 0; i < sh->trace_bytes; ++i)
        if (trace_area[i] == '\n') {
            outcome.trace.emplace_back(trace_area + start, i - start);
            start = i + 1;
        }
    if (sh->trace_truncated) outcome.trace.push_back("(trace truncated)");

    // Without the record, outcome keeps the pit and vga values from before the fork. A child
    // killed by a signal also keeps status -1; one that left by a plain exit gives its exit code.
    if (sh->done) {
        outcome.completed = true;
        outcome.status = sh->status;
        outcome.exited = sh->exited != 0;
        outcome.pit = sh->pit;
        outcome.vga = sh->vga;
        outcome.vectors_changed.assign(sh->changed, sh->changed + sh->changed_count);
    } else if (WIFSIGNALED(wstatus)) {
        outcome.signal = WTERMSIG(wstatus);
    } else if (WIFEXITED(wstatus)) {
        outcome.status = WEXITSTATUS(wstatus);
    }
    munmap(mem, shared_size);
    return outcome;
}

}  // namespace sim

// ===== the platform interface ==========================================================
using namespace sim;

extern "C" {

uint8_t inb(uint16_t port) {
    Busy busy;
    enter();
    // Reading has effects, such as taking the keyboard byte, and must happen once; the trace shows
    // the value it gave.
    uint8_t value = port_read(port);
    char p[8];
    tracef("in %s 0x%02x", port_text(port, p), value);
    leave();
    return value;
}

void outb(uint16_t port, uint8_t value) {
    Busy busy;
    enter();
    char p[8];
    tracef("out %s 0x%02x", port_text(port, p), value);
    port_write(port, value);
    leave();
}

void outw(uint16_t port, uint16_t value) {
    Busy busy;
    enter();
    char p[8];
    tracef("outw %s 0x%04x", port_text(port, p), value);
    // The low byte goes first, to the port itself: outw(0x3D4, 0x0E11) selects CRTC register 0x11
    // and then writes 0x0E to it.
    port_write(port, uint8_t(value));
    port_write(uint16_t(port + 1), uint8_t(value >> 8));
    leave();
}

void dpmi_get_vector(uint8_t vector, SavedVector* out) {
    Busy busy;
    enter();
    out->selector = S.vectors[vector].selector;
    out->offset = S.vectors[vector].offset;
    tracef("dpmi 0x0204 bl=0x%02x -> cx=0x%04x edx=0x%08x", vector, out->selector, out->offset);
    leave();
}

void dpmi_set_vector(uint8_t vector, uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
    tracef("dpmi 0x0205 bl=0x%02x cx=0x%04x edx=0x%08x", vector, selector, offset);
    // Storing keyboard_entry in vector 9 is also what lets queued keys begin to arrive, at the
    // next sync.
    S.vectors[vector] = Vector{selector, offset};
    leave();
}

uint8_t dpmi_create_alias(uint16_t selector, uint16_t* alias) {
    Busy busy;
    enter();
    // Counts from 0, so a limit of 2 lets two calls through and fails the rest; a negative limit
    // disables the failure. Calls with a bad selector use up a number too.
    int call = S.alias_calls++;
    uint8_t ok = 0;
    if (S.descriptors.find(selector) == S.descriptors.end()) {
        tracef("dpmi 0x000a bx=0x%04x -> ax=0x8022 carry", selector);
    } else if (S.config.alias_fail_after >= 0 && call >= S.config.alias_fail_after) {
        tracef("dpmi 0x000a bx=0x%04x -> ax=0x8011 carry", selector);
    } else {
        // The alias is a copy with the same base and size, so both selectors reach the same bytes.
        Descriptor d = S.descriptors[selector];
        uint16_t fresh = new_selector(d);
        *alias = fresh;
        ok = 1;
        tracef("dpmi 0x000a bx=0x%04x -> ax=0x%04x", selector, fresh);
    }
    leave();
    return ok;
}

uint8_t dpmi_alloc_dos(uint16_t paragraphs, uint16_t* segment, uint16_t* selector) {
    Busy busy;
    enter();
    int call = S.dos_calls++;
    uint8_t ok = 0;
    bool injected = S.config.dos_alloc_fail_after >= 0 && call >= S.config.dos_alloc_fail_after;
    // Added in 32 bits, so a request of 0xFFFF paragraphs fails instead of wrapping to a low
    // segment. On failure the output pointers are left untouched.
    if (injected || uint32_t(S.dos_next_segment) + paragraphs > kDosEndSegment) {
        tracef("dpmi 0x0100 bx=0x%04x -> ax=0x0008 carry", paragraphs);
    } else {
        uint16_t seg = S.dos_next_segment;
        S.dos_next_segment = uint16_t(S.dos_next_segment + paragraphs);
        // A paragraph is 16 bytes: segment 0x9000 has base 0x90000, and 0x20 paragraphs make a
        // limit of 0x200.
        uint16_t sel = new_selector(Descriptor{uint32_t(seg) << 4, uint64_t(paragraphs) << 4});
        *segment = seg;
        *selector = sel;
        ++S.dos_blocks;
        ok = 1;
        tracef("dpmi 0x0100 bx=0x%04x -> ax=0x%04x dx=0x%04x", paragraphs, seg, sel);
    }
    leave();
    return ok;
}

static uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
static uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static void set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void dpmi_simulate_real_int(uint8_t interrupt, void* rmcs) {
    Busy busy;
    enter();
    if (!rmcs) fault("dpmi 0x0300 with a null real-mode call structure");
    uint8_t* s = (uint8_t*)rmcs;
    Regs r;
    // Fixed offsets of the DPMI real-mode call structure, read byte by byte so the caller's
    // pointer needs no alignment.
    r.edi = get32(s + 0x00);
    r.ebx = get32(s + 0x10);
    r.edx = get32(s + 0x14);
    r.ecx = get32(s + 0x18);
    r.eax = get32(s + 0x1C);
    r.es = get16(s + 0x22);
    // Kept for the trace, because video_bios overwrites the registers with its results.
    uint32_t eax_in = r.eax, ecx_in = r.ecx, edi_in = r.edi;
    // Other interrupts are traced but have no effect, and the structure goes back unchanged.
    if (interrupt == 0x10) {
        uint32_t linear = (uint32_t(r.es) << 4) + (r.edi & 0xFFFF);
        // The 256 bytes are checked for any INT 10h, even one that uses no buffer, so ES:DI must
        // point to a range that fits. ES 0x9000 with DI 0x0010 gives 0x90010.
        uint8_t* buffer = linear_ptr(linear, 256);
        video_bios(r, buffer);
        set32(s + 0x00, r.edi);
        set32(s + 0x10, r.ebx);
        set32(s + 0x14, r.edx);
        set32(s + 0x18, r.ecx);
        set32(s + 0x1C, r.eax);
    }
    tracef("dpmi 0x0300 bl=0x%02x eax=0x%08x ecx=0x%08x es=0x%04x edi=0x%08x -> eax=0x%08x", interrupt, eax_in,
           ecx_in, r.es, edi_in, r.eax);
    leave();
}

uint8_t dos_block_read8(uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
    // Block reads and writes take interrupts and cost time like other counted calls but leave no
    // trace line.
    uint8_t v = *block_ptr(selector, offset, 1);
    leave();
    return v;
}

uint16_t dos_block_read16(uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
    uint16_t v = get16(block_ptr(selector, offset, 2));
    leave();
    return v;
}

uint32_t dos_block_read32(uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
    uint32_t v = get32(block_ptr(selector, offset, 4));
    leave();
    return v;
}

void dos_block_write32(uint16_t selector, uint32_t offset, uint32_t value) {
    Busy busy;
    enter();
    set32(block_ptr(selector, offset, 4), value);
    leave();
}

void bios_int10(BiosRegs* regs) {
    Busy busy;
    enter();
    Regs r{regs->eax, regs->ebx, regs->ecx, regs->edx, 0, 0};
    uint16_t ax_in = uint16_t(r.eax);
    uint16_t bx_in = uint16_t(r.ebx), cx_in = uint16_t(r.ecx), dx_in = uint16_t(r.edx);
    // There is no ES:DI in this form, so the information functions return just their status.
    video_bios(r, nullptr);
    regs->eax = r.eax;
    regs->ebx = r.ebx;
    regs->ecx = r.ecx;
    regs->edx = r.edx;
    char in[64];
    int n = snprintf(in, sizeof in, "ax=0x%04x", ax_in);
    // The line names only those inputs that matter to the function, which lets equal calls fold in
    // the trace file whatever the unused registers hold.
    if (ax_in == 0x4F02 || ax_in == 0x4F05) n += snprintf(in + n, sizeof in - n, " bx=0x%04x", bx_in);
    if (ax_in == 0x4F01) n += snprintf(in + n, sizeof in - n, " cx=0x%04x", cx_in);
    if (ax_in == 0x4F05) snprintf(in + n, sizeof in - n, " dx=0x%04x", dx_in);
    tracef("int10 %s -> ax=0x%04x", in, uint16_t(r.eax));
    leave();
}

volatile void* linear_address(uint32_t linear) {
    Busy busy;
    ensure_ready();
    // Checks the first byte alone; the caller must stay inside the area it lands in. The call is
    // not counted, so it takes no time and no interrupts.
    return linear_ptr(linear, 1);
}

uint16_t code_selector(void) { return kCodeSelector; }
uint16_t data_selector(void) { return kDataSelector; }

uint32_t isr_offset(void (*entry)(void)) {
    Busy busy;
    std::vector<void (*)(void)>& list = entries();
    size_t i = 0;
    for (; i < list.size(); ++i)
        if (list[i] == entry) break;
    // A new entry is appended, so asking again gives the same offset; the first one after the
    // three built in gets 0x40C0.
    if (i == list.size()) list.push_back(entry);
    return kEntryOffsetBase + kEntryOffsetStep * uint32_t(i);
}

uint32_t irq_save_disable(void) {
    Busy busy;
    ensure_ready();
    refresh_clock();
    sync(S.now);
    // What is due by now is delivered before the flag goes off, so it does not have to wait out
    // the protected stretch.
    deliver();
    // 0x200 is the interrupt flag's bit in EFLAGS. Pairs nest: an inner one saves 0, and its
    // restore leaves interrupts off for the outer.
    uint32_t saved = S.iflag ? 0x200u : 0u;
    S.iflag = false;
    return saved;
}

void irq_restore(uint32_t saved) {
    Busy busy;
    ensure_ready();
    S.iflag = (saved & 0x200u) != 0;
    // Requests held back meanwhile are taken here, before the caller goes on.
    if (S.iflag) {
        refresh_clock();
        sync(S.now);
        deliver();
    }
}

void wait_hint(void) {
    Busy busy;
    // A counted call with no work or trace: in a waiting loop it moves the virtual clock on and
    // lets interrupts in.
    enter();
    leave();
}

void process_exit(int status) {
    Busy busy;
    ensure_ready();
    tracef("exit %d", status);
    timer_stop();
    // Does not return. The child must hand over its state rather than go on to exit, which would
    // run exit handlers inherited from the parent.
    if (g_in_child) finish_child(status, true);
    g_file.finish();
    fflush(stdout);
    exit(status);
}

void* heap_alloc(size_t size) {
    Busy busy;
    ensure_ready();
    int call = S.heap_calls++;
    if (S.config.heap_fail_after >= 0 && call >= S.config.heap_fail_after) return nullptr;
    // Zero bytes become one, because malloc(0) may return null, which the caller would take for a
    // failure.
    void* p = malloc(size ? size : 1);
    if (p) S.heap_live.insert(p);
    return p;
}

void heap_free(void* block) {
    Busy busy;
    ensure_ready();
    if (!block) return;
    auto it = S.heap_live.find(block);
    // Found before free is called, so a wrong or repeated pointer ends in a message instead of a
    // damaged heap.
    if (it == S.heap_live.end()) fault("heap_free of a block that heap_alloc did not give (or freed twice)");
    S.heap_live.erase(it);
    free(block);
}

}  // extern "C"
