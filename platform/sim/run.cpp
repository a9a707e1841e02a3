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

    FILE* out = tmpfile();
    // Only the pages the child writes are used; a smaller area where the
    // system refuses a large reservation.
    size_t shared_size = 0;
    void* mem = MAP_FAILED;
    for (size_t capacity = size_t(512) << 20; capacity >= (size_t(1) << 20) && mem == MAP_FAILED; capacity /= 4) {
        shared_size = sizeof(RunShared) + capacity;
        mem = mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        host.run_trace_capacity = capacity;
    }
    if (!out || mem == MAP_FAILED) fault("sim::run: cannot set up the child's channels");
    RunShared* sh = (RunShared*)mem;
    memset(sh, 0, sizeof *sh);
    char* trace_area = (char*)mem + sizeof(RunShared);

    pid_t pid = fork();
    if (pid < 0) fault("sim::run: fork failed: %s", strerror(errno));
    if (pid == 0) {
        dup2(fileno(out), 1);
        host.in_child = true;
        host.shared = sh;
        host.shared_trace = trace_area;
        machine.trace.lines.clear();
        // The run's trace file is written afresh by the child.
        if (machine.trace.file.fp) {
            fclose(machine.trace.file.fp);
            machine.trace.file.fp = nullptr;
        }
        machine.trace.file.count = 0;
        machine.trace.file.open_fresh();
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

    // The file, if any, now holds the child's trace; the caller writes no more to it.
    machine.trace.file.abandon();

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    fflush(out);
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
