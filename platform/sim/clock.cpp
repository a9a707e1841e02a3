// The clock: virtual (a fixed cost per counted call) or the host's, the
// host timer signal that delivers interrupts in real-time mode, and the
// entry and exit of every counted platform call.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

namespace sim {
namespace {

// A timer signal that finds the main flow inside the simulated PC tries
// again this much later (the call's exit normally re-arms it first).
constexpr uint64_t kSignalRetryNs = 50000;

void timer_signal(int);

}  // namespace

uint64_t host_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// `at` on the simulated clock; UINT64_MAX disarms. A time already past
// fires at once.
void timer_arm(uint64_t at) {
    if (!host.timer_made) return;
    itimerspec deadline{};
    if (at != UINT64_MAX) {
        uint64_t host = machine.clock.origin_ns + at;
        deadline.it_value.tv_sec = time_t(host / 1000000000u);
        deadline.it_value.tv_nsec = long(host % 1000000000u);
    }
    timer_settime(host.timer, TIMER_ABSTIME, &deadline, nullptr);
    host.armed_at = at;
}

void timer_start() {
    if (host.timer_made) return;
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
    if (timer_create(CLOCK_MONOTONIC, &event, &host.timer) != 0) {
        fprintf(stderr, "simulated PC: cannot create the real-time clock's timer: %s\n", strerror(errno));
        abort();
    }
    host.timer_made = true;
    host.armed_at = UINT64_MAX;
}

void timer_stop() {
    if (!host.timer_made) return;
    timer_delete(host.timer);
    host.timer_made = false;
    host.armed_at = UINT64_MAX;
}

void refresh_clock() {
    if (!machine.clock.real) return;
    uint64_t t = host_ns() - machine.clock.origin_ns;
    if (t > machine.clock.now) machine.clock.now = t;
}

// At the outermost exit from the simulated PC (and after a signal delivery):
// the timer is set for the next request, or for now when one is waiting
// that could be taken at once (after an EOI, say), so that it is taken
// even if the main flow makes no further call.
void rearm() {
    if (!host.ready || !host.timer_made) return;
    uint64_t target = next_event_ns();
    if (machine.pic.iflag && pick_line() >= 0) target = machine.clock.now;
    if (target != host.armed_at) timer_arm(target);
}

// From a signal handler, outside every platform call: the clock caught up
// and what is pending taken, as a processor takes an interrupt between two
// of the program's instructions.
void deliver_between_instructions() {
    Busy busy;
    host.async = 1;
    refresh_clock();
    sync(machine.clock.now);
    deliver();
    host.async = 0;
}

namespace {
void timer_signal(int) {
    int saved_errno = errno;
    if (host.ready && machine.clock.real && host.timer_made) {
        if (host.busy != 0) {
            // Inside the simulated PC: the request waits for a call's entry;
            // try again shortly in case the main flow leaves for a long run
            // of its own code before the exit re-arms.
            timer_arm(host_ns() - machine.clock.origin_ns + kSignalRetryNs);
        } else {
            deliver_between_instructions();
        }
    }
    errno = saved_errno;
}
}  // namespace

// The entry of every counted platform call: interrupts due are taken first.
void enter() {
    ensure_ready();
    refresh_clock();
    pic_count_call();
    sync(machine.clock.now);
    deliver();
}
void leave() {
    if (!machine.clock.real) machine.clock.now += call_cost_ns;
}

uint64_t now_ns() {
    Busy busy;
    ensure_ready();
    refresh_clock();
    return machine.clock.now;
}

Delivery current_delivery() { return machine.clock.delivery; }

void advance_ns(uint64_t ns) {
    Busy busy;
    ensure_ready();
    refresh_clock();
    if (machine.clock.real) {
        // Real time passes by itself: wait for it, taking interrupts as they come.
        uint64_t target = machine.clock.now + ns;
        for (;;) {
            sync(machine.clock.now);
            deliver();
            if (machine.clock.now >= target) break;
            refresh_clock();
        }
        return;
    }
    uint64_t target = machine.clock.now + ns;
    // Step from event to event so that each handler runs at its own time.
    // After a sync every source's next event lies beyond the clock, so the
    // loop always moves on.
    for (;;) {
        uint64_t next = next_event_ns();
        if (next > target) break;
        if (next > machine.clock.now) machine.clock.now = next;
        sync(machine.clock.now);
        deliver();
    }
    if (machine.clock.now < target) machine.clock.now = target;
    sync(machine.clock.now);
    deliver();
}

void map_async_trace() {
    if (host.async_trace) return;
    void* area = mmap(nullptr, kAsyncTraceBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) fault("cannot map the real-time trace buffer");
    host.async_trace = (char*)area;
}

// The host timer of the real clock, and its trace buffer.
void clock_power_on(const Config& config) {
    machine.clock.real = config.clock == Clock::real_time;
    machine.clock.origin_ns = host_ns();
    if (machine.clock.real) {
        map_async_trace();
        timer_start();
        timer_arm(UINT64_MAX);  // set afresh as the reset leaves the simulated PC
    } else {
        timer_stop();
    }
}

}  // namespace sim

using namespace sim;

extern "C" {

void wait_hint(void) {
    Busy busy;
    enter();
    leave();
}

}  // extern "C"
