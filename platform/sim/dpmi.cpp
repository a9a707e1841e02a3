// The DPMI host: interrupt vectors, selectors and their descriptors, DOS
// memory blocks, the real-mode call structure of 0x0300, and the heap.
#include "platform/sim/sim_internal.h"
#include "vorn/pc/pc.h"

#include <stdlib.h>
#include <string.h>

namespace sim {
namespace {

// The host's own vector n holds this base plus 0x10 * n: number 9 holds 0x1090 and number 255
// holds 0x1FF0, so each number has an offset of its own.
constexpr uint32_t kInitialOffsetBase = 0x00001000;
// Exclusive end: a block may reach up to this segment, linear 0xA0000, where the video window
// begins.
constexpr uint16_t kDosEndSegment = 0xA000;

// Looks up with find, since operator[] would insert an empty descriptor and so make an unknown
// selector valid.
const Descriptor& descriptor(uint16_t selector) {
    auto it = machine.dpmi.descriptors.find(selector);
    if (it == machine.dpmi.descriptors.end()) fault("general protection: selector 0x%04x is not valid", selector);
    return it->second;
}

uint8_t* block_ptr(uint16_t selector, uint32_t offset, uint32_t size) {
    const Descriptor& d = descriptor(selector);
    // The sum is taken in 64 bits so that an offset near 4 GB cannot wrap past the check. The
    // limit is a size: with 0x20 bytes, four bytes at 0x1C pass and four at 0x1D fault.
    if ((uint64_t)offset + size > d.limit)
        fault("general protection: offset 0x%x beyond the limit of selector 0x%04x", offset, selector);
    // For the flat selectors, whose limit is 4 GB, the range check inside linear_ptr is the one
    // that counts.
    return linear_ptr(d.base + offset, size);
}

// The lowest segment from which `paragraphs` are free, or 0 when none is.
uint16_t dos_first_fit(uint16_t paragraphs) {
    uint32_t at = kDosFirstSegment;
    for (;;) {
        // Blocks are visited by selector, not by address, so a move may land on a block already
        // passed; the scan repeats until a whole pass moves nothing. Each move goes up to the end
        // of an overlapping block, so no fitting gap is skipped.
        bool moved = false;
        for (const auto& entry : machine.dpmi.dos_live) {
            const DosBlock& b = entry.second;
            // Half-open ranges: blocks that merely touch do not overlap.
            if (at < uint32_t(b.segment) + b.paragraphs && uint32_t(b.segment) < at + paragraphs) {
                at = uint32_t(b.segment) + b.paragraphs;
                moved = true;
            }
        }
        if (!moved) break;
    }
    // From 0x9FF0, 0x10 paragraphs end exactly at 0xA000 and fit; 0x11 do not.
    return at + paragraphs <= kDosEndSegment ? uint16_t(at) : 0;
}

// The number comes from a counter that freeing does not turn back, so a just-freed selector stays
// unknown and block_ptr faults on it.
uint16_t new_selector(const Descriptor& d) {
    uint16_t selector = machine.dpmi.next_selector;
    machine.dpmi.next_selector = uint16_t(machine.dpmi.next_selector + 8);
    machine.dpmi.descriptors[selector] = d;
    return selector;
}

}  // namespace

Vector vector(uint8_t number) {
    Busy busy;
    ensure_ready();
    return machine.dpmi.vectors[number];
}

// Computed without touching the machine; dpmi_power_on fills the table from it, so a restored
// vector can be compared with it.
Vector initial_vector(uint8_t number) { return Vector{kHostSelector, kInitialOffsetBase + 0x10u * number}; }

// Counts successful allocations since the last reset and is not lowered by a free: one block
// allocated and freed gives 1 here and 0 from dos_blocks_live.
uint32_t dos_blocks_allocated() {
    Busy busy;
    ensure_ready();
    return machine.dpmi.dos_blocks;
}
uint32_t dos_blocks_live() {
    Busy busy;
    ensure_ready();
    return uint32_t(machine.dpmi.dos_live.size());
}
uint32_t heap_blocks_live() {
    Busy busy;
    ensure_ready();
    return uint32_t(machine.dpmi.heap_live.size());
}

// Must run after reset has replaced the machine with a new one, or these settings would be lost.
void dpmi_power_on(const Config& config) {
    DpmiHost& dpmi = machine.dpmi;
    for (int i = 0; i < 256; ++i) dpmi.vectors[i] = initial_vector(uint8_t(i));
    dpmi.descriptors[kHostSelector] = Descriptor{0, uint64_t(1) << 32};
    dpmi.descriptors[kCodeSelector] = Descriptor{0, uint64_t(1) << 32};
    dpmi.descriptors[kDataSelector] = Descriptor{0, uint64_t(1) << 32};
    // A negative limit never fails a call. Otherwise it is the number of calls let through: with
    // 2, calls 0 and 1 go ahead and every later one is refused.
    dpmi.dos_alloc_fail_after = config.dos_alloc_fail_after;
    dpmi.alias_fail_after = config.alias_fail_after;
    dpmi.heap_fail_after = config.heap_fail_after;
}

}  // namespace sim

using namespace sim;

extern "C" {

void dpmi_get_vector(uint8_t vector, SavedVector* out) {
    Busy busy;
    enter();
    out->selector = machine.dpmi.vectors[vector].selector;
    out->offset = machine.dpmi.vectors[vector].offset;
    tracef("dpmi 0x0204 bl=0x%02x -> cx=0x%04x edx=0x%08x", vector, out->selector, out->offset);
    leave();
}

// Nothing is checked here. For vectors 8 to 15 a value that is neither a known entry nor the
// host's faults only when deliver() takes that IRQ.
void dpmi_set_vector(uint8_t vector, uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
    tracef("dpmi 0x0205 bl=0x%02x cx=0x%04x edx=0x%08x", vector, selector, offset);
    machine.dpmi.vectors[vector] = Vector{selector, offset};
    leave();
}

uint8_t dpmi_create_alias(uint16_t selector, uint16_t* alias) {
    Busy busy;
    enter();
    // Counted before the selector is checked, so a call with an invalid selector also uses up one
    // of the calls allowed by alias_fail_after.
    int call = machine.dpmi.alias_calls++;
    uint8_t ok = 0;
    if (machine.dpmi.descriptors.find(selector) == machine.dpmi.descriptors.end()) {
        tracef("dpmi 0x000a bx=0x%04x -> ax=0x8022 carry", selector);
    } else if (machine.dpmi.alias_fail_after >= 0 && call >= machine.dpmi.alias_fail_after) {
        tracef("dpmi 0x000a bx=0x%04x -> ax=0x8011 carry", selector);
    } else {
        // The alias gets its own copy of base and limit. It is not entered in dos_live, so
        // dpmi_free_dos refuses it with 0x0009, and freeing the original leaves the alias's
        // descriptor in place.
        Descriptor d = machine.dpmi.descriptors[selector];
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
    int call = machine.dpmi.dos_calls++;
    uint8_t ok = 0;
    bool injected = machine.dpmi.dos_alloc_fail_after >= 0 && call >= machine.dpmi.dos_alloc_fail_after;
    // An injected failure takes the same path as full memory, leaving both outputs unwritten.
    uint16_t seg = injected ? 0 : dos_first_fit(paragraphs);
    if (seg == 0) {
        tracef("dpmi 0x0100 bx=0x%04x -> ax=0x0008 carry", paragraphs);
    } else {
        // A paragraph is 16 bytes: segment 0x2000 with 0x10 paragraphs gives base 0x20000 and
        // limit 0x100.
        uint16_t sel = new_selector(Descriptor{uint32_t(seg) << 4, uint64_t(paragraphs) << 4});
        machine.dpmi.dos_live[sel] = DosBlock{seg, paragraphs};
        *segment = seg;
        *selector = sel;
        ++machine.dpmi.dos_blocks;
        ok = 1;
        tracef("dpmi 0x0100 bx=0x%04x -> ax=0x%04x dx=0x%04x", paragraphs, seg, sel);
    }
    leave();
    return ok;
}

uint8_t dpmi_free_dos(uint16_t selector) {
    Busy busy;
    enter();
    uint8_t ok = 0;
    if (machine.dpmi.descriptors.find(selector) == machine.dpmi.descriptors.end()) {
        tracef("dpmi 0x0101 dx=0x%04x -> ax=0x8022 carry", selector);
    } else if (machine.dpmi.dos_live.find(selector) == machine.dpmi.dos_live.end()) {
        tracef("dpmi 0x0101 dx=0x%04x -> ax=0x0009 carry", selector);
    } else {
        // Both entries must go: dos_live releases the range to dos_first_fit, descriptors makes
        // the selector invalid.
        machine.dpmi.dos_live.erase(selector);
        machine.dpmi.descriptors.erase(selector);
        ok = 1;
        tracef("dpmi 0x0101 dx=0x%04x", selector);
    }
    leave();
    return ok;
}

static uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
static uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static void set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

namespace sim {
namespace {

// The real-mode stack a caller gives in the structure must be memory the
// program owns, with room for the interrupt: the IRET frame and what a BIOS
// uses below it (a DPMI host is asked for 30 words of stack of its own).
constexpr uint32_t kRealModeStackNeed = 60;
// Where the host's real-mode side returns to from the interrupt.
constexpr uint16_t kReturnSegment = 0xF000, kReturnOffset = 0x0100;

// The interrupt as a host runs it: with SS:SP zero on a stack of its own,
// otherwise on the caller's real-mode stack SS:SP, where the IRET frame
// (the structure's flags, the return CS and IP) is pushed as the CPU does.
void real_mode_stack(uint16_t ss, uint16_t sp, uint16_t flags) {
    if (ss == 0 && sp == 0) return;
    // The stack grows down from here, so this address is itself outside the stack and may equal a
    // block's end.
    uint32_t top = (uint32_t(ss) << 4) + sp;
    bool owned = false;
    for (const auto& entry : machine.dpmi.dos_live) {
        uint32_t start = uint32_t(entry.second.segment) << 4;
        uint32_t end = start + (uint32_t(entry.second.paragraphs) << 4);
        // The 60 bytes must lie in one block. For 64 bytes at 0x20000, SS 0x2000 with SP 0x3C or
        // 0x40 passes, while 0x3B leaves too little room.
        if (top <= end && top >= start + kRealModeStackNeed) owned = true;
    }
    if (!owned)
        fault("dpmi 0x0300: real-mode stack SS:SP = %04x:%04x is not %u bytes of a DOS block of the program "
              "(zero SS:SP asks the host for one)",
              ss, sp, kRealModeStackNeed);
    uint8_t* frame = linear_ptr(top - 6, 6);
    // Lowest address first, the order in which IRET pops them. The caller's SP is not changed.
    const uint16_t words[3] = {kReturnOffset, kReturnSegment, flags};
    for (int i = 0; i < 3; ++i) {
        frame[2 * i] = uint8_t(words[i]);
        frame[2 * i + 1] = uint8_t(words[i] >> 8);
    }
}

}  // namespace
}  // namespace sim

void dpmi_simulate_real_int(uint8_t interrupt, void* rmcs) {
    Busy busy;
    enter();
    if (!rmcs) fault("dpmi 0x0300 with a null real-mode call structure");
    RealModeCall* call = (RealModeCall*)rmcs;
    // The flags go into the interrupt's IRET frame; the BIOS functions here
    // return through it, so they come back as they went.
    uint16_t flags = call->flags;
    // Checked for every interrupt number, before any register is used.
    real_mode_stack(call->ss, call->sp, flags);
    Regs r;
    r.edi = call->edi;
    r.ebx = call->ebx;
    r.edx = call->edx;
    r.ecx = call->ecx;
    r.eax = call->eax;
    r.es = call->es;
    uint32_t eax_in = r.eax, ecx_in = r.ecx, edi_in = r.edi;
    if (interrupt == 0x10) {
        // Real mode addresses with DI alone: ES 0x2000 and EDI 0x00010010 give 0x20010.
        uint32_t linear = (uint32_t(r.es) << 4) + (r.edi & 0xFFFF);
        // All 256 bytes must be addressable whatever the function, or linear_ptr faults.
        uint8_t* buffer = linear_ptr(linear, 256);
        video_bios(r, buffer);
        // Only these registers go back, and only for interrupt 0x10; for others the structure
        // keeps its values. ES is not copied back.
        call->edi = r.edi;
        call->ebx = r.ebx;
        call->edx = r.edx;
        call->ecx = r.ecx;
        call->eax = r.eax;
    }
    call->flags = flags;
    tracef("dpmi 0x0300 bl=0x%02x eax=0x%08x ecx=0x%08x es=0x%04x edi=0x%08x -> eax=0x%08x", interrupt, eax_in,
           ecx_in, r.es, edi_in, r.eax);
    leave();
}

uint8_t dos_block_read8(uint16_t selector, uint32_t offset) {
    Busy busy;
    enter();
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

uint16_t code_selector(void) { return kCodeSelector; }
uint16_t data_selector(void) { return kDataSelector; }

void* heap_alloc(size_t size) {
    Busy busy;
    ensure_ready();
    int call = machine.dpmi.heap_calls++;
    if (machine.dpmi.heap_fail_after >= 0 && call >= machine.dpmi.heap_fail_after) return nullptr;
    // A size of 0 still gets a block of its own, so null means failure alone.
    void* p = malloc(size ? size : 1);
    // Not zero: a real heap hands out memory an earlier block left dirty.
    if (p) {
        memset(p, 0xA5, size);
        machine.dpmi.heap_live.insert(p);
    }
    return p;
}

void heap_free(void* block) {
    Busy busy;
    ensure_ready();
    if (!block) return;
    auto it = machine.dpmi.heap_live.find(block);
    // Tested before free() can see the pointer. A reset empties heap_live, so a block from before
    // it faults here too.
    if (it == machine.dpmi.heap_live.end()) fault("heap_free of a block that heap_alloc did not give (or freed twice)");
    machine.dpmi.heap_live.erase(it);
    free(block);
}

}  // extern "C"
