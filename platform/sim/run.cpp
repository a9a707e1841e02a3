// sim::run: the program in a forked child, its output and trace captured,
// and the state it ends in handed back; process_exit, which ends a run.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {

namespace {
[[noreturn]] void finish_child(int status, bool exited) {
    // From here on no delivery: the state is being handed over.
    host.busy = host.busy + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    timer_stop();
    fflush(stdout);
    flush_async_trace();
    machine.trace.file.finish();
    RunShared* sh = host.shared;
    sh->status = status;
    sh->exited = exited ? 1 : 0;
    sh->pit = pit_view();
    sh->vga = machine.vga.regs;
    sh->changed_count = 0;
    for (int i = 0; i < 256; ++i) {
        Vector init = initial_vector(uint8_t(i));
        if (machine.dpmi.vectors[i].selector != init.selector || machine.dpmi.vectors[i].offset != init.offset)
            sh->changed[sh->changed_count++] = uint8_t(i);
    }
    sh->done = 1;
    _exit(0);
}
}  // namespace

namespace {

// The channels from child to parent: a file for standard output and a
// shared area for the RunShared record and the trace.
struct Channels {
    FILE* out = nullptr;
    void* mem = MAP_FAILED;
    size_t size = 0;
    RunShared* shared() const { return (RunShared*)mem; }
    char* trace_area() const { return (char*)mem + sizeof(RunShared); }
};

Channels open_channels() {
    Channels c;
    c.out = tmpfile();
    // Only the pages the child writes are used; a smaller area where the
    // system refuses a large reservation.
    for (size_t capacity = size_t(512) << 20; capacity >= (size_t(1) << 20) && c.mem == MAP_FAILED; capacity /= 4) {
        c.size = sizeof(RunShared) + capacity;
        c.mem = mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        host.run_trace_capacity = capacity;
    }
    if (!c.out || c.mem == MAP_FAILED) fault("sim::run: cannot set up the child's channels");
    memset(c.shared(), 0, sizeof(RunShared));
    return c;
}

// In the child: output and trace to the channels, a fresh trace file, a
// timer of its own; then the body as the program.
[[noreturn]] void run_child(const Channels& c, const std::function<int()>& body) {
    dup2(fileno(c.out), 1);
    host.in_child = true;
    host.shared = c.shared();
    host.shared_trace = c.trace_area();
    machine.trace.lines.clear();
    // The run's trace file is written afresh by the child.
    TraceFile& file = machine.trace.file;
    if (file.fp) {
        fclose(file.fp);
        file.fp = nullptr;
    }
    file.count = 0;
    file.open_fresh();
    // Timers are not inherited: the child makes its own, then leaves the
    // simulated PC for the body.
    if (machine.clock.real) {
        host.timer_made = false;
        timer_start();
        rearm();
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    host.busy = 0;
    int status = body();
    finish_child(status, false);
}

std::string read_all(FILE* out) {
    std::string text;
    fflush(out);
    fseek(out, 0, SEEK_SET);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    return text;
}

std::vector<std::string> trace_lines(const RunShared& sh, const char* area) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < sh.trace_bytes; ++i)
        if (area[i] == '\n') {
            lines.emplace_back(area + start, i - start);
            start = i + 1;
        }
    if (sh.trace_truncated) lines.push_back("(trace truncated)");
    return lines;
}

// How the child ended: its own record when it got that far, else what
// the wait status tells.
void take_ending(const RunShared& sh, int wstatus, RunOutcome* outcome) {
    if (sh.done) {
        outcome->completed = true;
        outcome->status = sh.status;
        outcome->exited = sh.exited != 0;
        outcome->pit = sh.pit;
        outcome->vga = sh.vga;
        outcome->vectors_changed.assign(sh.changed, sh.changed + sh.changed_count);
    } else if (WIFSIGNALED(wstatus)) {
        outcome->signal = WTERMSIG(wstatus);
    } else if (WIFEXITED(wstatus)) {
        outcome->status = WEXITSTATUS(wstatus);
    }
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
    outcome.pit = pit_view();
    outcome.vga = machine.vga.regs;

    fflush(stdout);
    fflush(stderr);
    if (machine.trace.file.fp) fflush(machine.trace.file.fp);

    Channels channels = open_channels();
    pid_t pid = fork();
    if (pid < 0) fault("sim::run: fork failed: %s", strerror(errno));
    if (pid == 0) run_child(channels, body);

    // The file, if any, now holds the child's trace; the caller writes no more to it.
    machine.trace.file.abandon();

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    outcome.output = read_all(channels.out);
    fclose(channels.out);
    outcome.trace = trace_lines(*channels.shared(), channels.trace_area());
    take_ending(*channels.shared(), wstatus, &outcome);
    munmap(channels.mem, channels.size);
    return outcome;
}

}  // namespace sim

using namespace sim;

extern "C" {

void process_exit(int status) {
    Busy busy;
    ensure_ready();
    tracef("exit %d", status);
    timer_stop();
    if (host.in_child) finish_child(status, true);
    machine.trace.file.finish();
    fflush(stdout);
    exit(status);
}

}  // extern "C"
