// The clock: virtual (a fixed cost per counted call) or the host's, the
// host timer signal that delivers interrupts in real-time mode, and the
// entry and exit of every counted platform call.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace sim {
namespace {

// A timer signal that finds the main flow inside the simulated PC tries
// again this much later (the call's exit normally re-arms it first).
constexpr uint64_t kSignalRetryNs = 50000;

timer_t g_timer;
volatile uint64_t g_armed_at = UINT64_MAX;  // simulated time the timer is set for; UINT64_MAX: disarmed

void timer_signal(int);

}  // namespace

volatile sig_atomic_t g_busy = 0;
volatile sig_atomic_t g_async = 0;
bool g_real = false;
uint64_t g_origin_ns = 0;
bool g_timer_made = false;
Delivery g_delivery{false, 0};

uint64_t host_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// `at` on the simulated clock; UINT64_MAX disarms. A time already past
// fires at once.
void timer_arm(uint64_t at) {
    if (!g_timer_made) return;
    itimerspec deadline{};
    if (at != UINT64_MAX) {
        uint64_t host = g_origin_ns + at;
        deadline.it_value.tv_sec = time_t(host / 1000000000u);
        deadline.it_value.tv_nsec = long(host % 1000000000u);
    }
    timer_settime(g_timer, TIMER_ABSTIME, &deadline, nullptr);
    g_armed_at = at;
}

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

void timer_stop() {
    if (!g_timer_made) return;
    timer_delete(g_timer);
    g_timer_made = false;
    g_armed_at = UINT64_MAX;
}

void refresh_clock() {
    if (!g_real) return;
    uint64_t t = host_ns() - g_origin_ns;
    if (t > S.now) S.now = t;
}

// At the outermost exit from the simulated PC (and after a signal delivery):
// the timer is set for the next request, or for now when one is waiting
// that could be taken at once (after an EOI, say), so that it is taken
// even if the main flow makes no further call.
void rearm() {
    if (!g_ready || !g_timer_made) return;
    uint64_t target = next_event_ns();
    if (S.iflag && pick_line() >= 0) target = S.now;
    if (target != g_armed_at) timer_arm(target);
}

namespace {
void timer_signal(int) {
    int saved_errno = errno;
    if (g_ready && g_real && g_timer_made) {
        if (g_busy != 0) {
            // Inside the simulated PC: the request waits for a call's entry;
            // try again shortly in case the main flow leaves for a long run
            // of its own code before the exit re-arms.
            timer_arm(host_ns() - g_origin_ns + kSignalRetryNs);
        } else {
            Busy busy;
            g_async = 1;
            refresh_clock();
            sync(S.now);
            deliver();
            g_async = 0;
        }
    }
    errno = saved_errno;
}
}  // namespace

// The entry of every counted platform call: interrupts due are taken first.
void enter() {
    ensure_ready();
    refresh_clock();
    for (size_t i = 0; i < S.counted.size();) {
        if (--S.counted[i].calls_left <= 0) {
            S.irr |= uint8_t(1u << S.counted[i].line);
            S.counted.erase(S.counted.begin() + i);
        } else {
            ++i;
        }
    }
    sync(S.now);
    deliver();
}
void leave() {
    if (!g_real) S.now += call_cost_ns;
}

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
        if (next > S.now) S.now = next;
        sync(S.now);
        deliver();
    }
    if (S.now < target) S.now = target;
    sync(S.now);
    deliver();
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
