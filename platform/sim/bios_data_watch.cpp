// Instruction boundaries in the BIOS data area. The program reaches memory
// through plain pointers, so the simulated PC sees none of its accesses and
// takes interrupts only at platform calls. While a test watches the area,
// the first page of memory (0000h-0FFFh, the BIOS data area at 0400h-04FFh)
// is closed: each access faults, the handler takes what a processor would
// take before that instruction (the pending interrupts, when the flag is
// set), opens the page, and single-steps the instruction with the trap flag;
// the trap closes the page again.
#include "platform/sim/sim_internal.h"

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

namespace sim {
namespace {

constexpr uint32_t kAreaStart = 0x400, kAreaEnd = 0x500;

struct Watch {
    volatile sig_atomic_t on = 0;
    volatile sig_atomic_t stepping = 0;
    int line = 0;
    uint32_t raise_at = 0;  // 0: raise nothing
    volatile uint32_t seen = 0;
    struct sigaction old_segv, old_trap;
};
Watch watch;

#if defined(__x86_64__) || defined(__i386__)
constexpr greg_t kTrapFlag = 0x100;

void close_page(bool closed) {
    mprotect(host.conv, host.page, closed ? PROT_NONE : PROT_READ | PROT_WRITE);
}

void on_fault(int, siginfo_t* info, void* context) {
    uint8_t* at = static_cast<uint8_t*>(info->si_addr);
    if (!watch.on || at < host.conv || at >= host.conv + host.page) {
        // Not the watch's: the fault it would have been without it.
        sigaction(SIGSEGV, &watch.old_segv, nullptr);
        return;
    }
    close_page(false);
    // The simulated PC's own accesses (inside a platform call, an interrupt
    // entry it runs included) are no boundary of the program's.
    uint32_t offset = uint32_t(at - host.conv);
    if (host.busy == 0 && offset >= kAreaStart && offset < kAreaEnd) {
        watch.seen = watch.seen + 1;
        if (watch.raise_at != 0 && watch.seen == watch.raise_at)
            machine.pic.irr |= uint8_t(1u << watch.line);
        if (machine.pic.iflag) deliver_between_instructions();
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
    watch.stepping = 1;
}

void on_step(int, siginfo_t*, void* context) {
    if (!watch.stepping) {
        sigaction(SIGTRAP, &watch.old_trap, nullptr);
        raise(SIGTRAP);
        return;
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    watch.stepping = 0;
    if (watch.on) close_page(true);
}

bool start_watch() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &watch.old_segv);
    action.sa_sigaction = on_step;
    sigaction(SIGTRAP, &action, &watch.old_trap);
    close_page(true);
    return true;
}

void stop_watch() {
    close_page(false);
    sigaction(SIGSEGV, &watch.old_segv, nullptr);
    sigaction(SIGTRAP, &watch.old_trap, nullptr);
}
#else
bool start_watch() { return false; }
void stop_watch() {}
#endif

}  // namespace

void end_bios_data_watch() {
    if (!watch.on) return;
    watch.on = 0;
    stop_watch();
}

bool watch_bios_data(int line, int at_access) {
    Busy busy;
    ensure_ready();
    end_bios_data_watch();
    map_async_trace();
    watch.line = line & 7;
    watch.raise_at = at_access > 0 ? uint32_t(at_access) : 0;
    watch.seen = 0;
    watch.stepping = 0;
    watch.on = 1;
    if (!start_watch()) watch.on = 0;
    return watch.on != 0;
}

uint32_t bios_data_accesses() { return watch.seen; }

void unwatch_bios_data() {
    Busy busy;
    end_bios_data_watch();
}

}  // namespace sim
