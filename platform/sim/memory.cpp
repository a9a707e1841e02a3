// Memory: the first megabyte, the video window at 0xA0000 mapped apart with
// a guard page after it, and linear addresses into them.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {
namespace {
constexpr uint32_t kWindowBase = 0xA0000;
}  // namespace

void map_memory() {
    if (host.conv) return;
    host.page = (size_t)sysconf(_SC_PAGESIZE);
    // Mapped, not allocated: its pages can be protected one by one.
    void* c = mmap(nullptr, kConvSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* w = mmap(nullptr, kWindowSize + host.page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (c == MAP_FAILED || w == MAP_FAILED) fault("cannot map memory");
    host.conv = (uint8_t*)c;
    host.window = (uint8_t*)w;
    mprotect(host.window + kWindowSize, host.page, PROT_NONE);
}

uint8_t* linear_ptr(uint32_t linear, uint32_t size) {
    if (linear >= kWindowBase && linear < kWindowBase + kWindowSize) {
        if (linear + size > kWindowBase + kWindowSize) fault("access across the end of the video window");
        return host.window + (linear - kWindowBase);
    }
    if ((uint64_t)linear + size > kConvSize) fault("linear address 0x%x outside the first megabyte", linear);
    return host.conv + linear;
}

}  // namespace sim

using namespace sim;

extern "C" {

volatile void* linear_address(uint32_t linear) {
    Busy busy;
    ensure_ready();
    return linear_ptr(linear, 1);
}

}  // extern "C"
