// The simulated video BIOS (mode set, VBE card profiles) and DPMI host
// (DOS blocks, real-mode calls, aliases, heap, display memory).
#include <gtest/gtest.h>
#include <string.h>

#include "platform/sim/sim.h"
#include "vorn/pc/flush.h"
#include "vorn/pc/pc.h"

namespace {

// The 50-byte DPMI real-mode call structure, filled as a program does.
struct Rmcs {
    // Offsets used below follow the DPMI layout: 0x10 EBX, 0x18 ECX, 0x1C EAX, 0x20 flags, 0x22
    // ES, 0x2E SP, 0x30 SS. SS is the last field and ends at 0x32, which is 50.
    uint8_t bytes[50];
    // Zeroing matters: tests set only the fields they need, and a leftover value in SS:SP would be
    // taken as a real-mode stack.
    Rmcs() { memset(bytes, 0, sizeof bytes); }
    // memcpy lets a field sit at any offset without alignment trouble. Nothing checks the range,
    // so at + 4 must not exceed 50.
    void set32(int at, uint32_t v) { memcpy(bytes + at, &v, 4); }
    void set16(int at, uint16_t v) { memcpy(bytes + at, &v, 2); }
    uint32_t get32(int at) const {
        uint32_t v;
        memcpy(&v, bytes + at, 4);
        return v;
    }
};

// One DOS block under its two names: the real-mode segment that the BIOS is given and the
// protected-mode selector that the program reads through.
struct Block {
    uint16_t segment = 0, selector = 0;
};

// The size is in paragraphs of 16 bytes, so 16 asks for 256 bytes. A refused request fails the
// test but does not stop it, and the caller goes on with what the block then holds.
Block alloc_block() {
    Block b;
    EXPECT_EQ(dpmi_alloc_dos(16, &b.segment, &b.selector), 1);
    return b;
}

// A VBE call through DPMI 0x0300 with the buffer at block:0; returns EAX.
uint32_t vbe_call(uint16_t ax, uint16_t cx, const Block& b) {
    // EDI stays zero, which puts the buffer at offset 0 of ES, and SS:SP stays zero too.
    Rmcs r;
    r.set32(0x1C, ax);
    r.set32(0x18, cx);
    r.set16(0x22, b.segment);
    dpmi_simulate_real_int(0x10, r.bytes);
    return r.get32(0x1C);
}

// Calls the BIOS directly instead of through the DPMI host, so the trace gets an "int10" line and
// not a "dpmi 0x0300" one. Only the low 16 bits of EAX are returned.
uint16_t int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    BiosRegs r{ax, bx, cx, dx};
    bios_int10(&r);
    return uint16_t(r.eax);
}

// A real-mode segment times 16 is its linear address: segment 0x1234 starts at 0x12340. Access
// through this pointer does not go through the block's selector.
uint8_t* block_bytes(const Block& b) { return (uint8_t*)linear_address(uint32_t(b.segment) << 4); }

TEST(SimBios, ModeSetsAndTheirTrace) {
    sim::reset();
    // A non-zero fill over the whole 64 KB, so that the zeros found after the mode set must come
    // from the mode set.
    memset(sim::video_window(), 0x55, 0x10000);
    sim::trace_clear();
    EXPECT_EQ(int10(0x0013), 0x0013);
    EXPECT_EQ(sim::trace().back(), "int10 ax=0x0013 -> ax=0x0013");
    EXPECT_EQ(sim::vga().bios_mode, 0x13);
    const uint8_t* w = sim::video_window();
    for (int i = 0; i < 0x10000; ++i) ASSERT_EQ(w[i], 0) << "mode 13h clears the window, offset " << i;
    int lit = 0;
    // An entry counts as lit when at least one of its three components is non-zero. The limit
    // below leaves room for up to 55 black entries.
    for (int i = 0; i < 256; ++i) lit += (sim::vga().dac[i][0] | sim::vga().dac[i][1] | sim::vga().dac[i][2]) != 0;
    EXPECT_GT(lit, 200) << "the default palette is not black";
    // Bit 7 of CRTC register 0x11 write-protects registers 0 to 7, and the mode set leaves it on.
    EXPECT_EQ(sim::vga().crtc[0x11] & 0x80, 0x80);

    int10(0x0003);
    EXPECT_EQ(sim::vga().bios_mode, 0x03);
    EXPECT_EQ(sim::trace().back(), "int10 ax=0x0003 -> ax=0x0003");
}

TEST(SimBios, ControllerInformationPerProfile) {
    struct Case {
        sim::Vbe vbe;
        uint16_t version;
    };
    const Case cases[] = {{sim::Vbe::v20, 0x0200}, {sim::Vbe::v12, 0x0102}, {sim::Vbe::none, 0}};
    for (const Case& c : cases) {
        sim::Config config;
        config.vbe = c.vbe;
        // VBE counts memory in units of 64 KB, so 16 means 1 MB. The same number is expected back
        // at offset 18 of the information block.
        config.vbe_memory_units = 16;
        sim::reset(config);
        Block b = alloc_block();
        memset(block_bytes(b), 0xEE, 256);
        // Cleared after the allocation, which writes a trace line of its own; the comparison below
        // wants the VBE call's line alone.
        sim::trace_clear();
        uint32_t eax = vbe_call(0x4F00, 0, b);
        char line[160];
        snprintf(line, sizeof line,
                 "dpmi 0x0300 bl=0x10 eax=0x00004f00 ecx=0x00000000 es=0x%04x edi=0x00000000 -> eax=0x%08x",
                 b.segment, eax);
        EXPECT_EQ(sim::trace(), std::vector<std::string>{line});
        if (c.vbe == sim::Vbe::none) {
            EXPECT_EQ(eax, 0x4F00u) << "AX comes back unchanged";
            for (int i = 0; i < 256; ++i) ASSERT_EQ(block_bytes(b)[i], 0xEE) << "buffer untouched at " << i;
            continue;
        }
        EXPECT_EQ(eax, 0x004Fu);
        // Read back through the selector what the BIOS wrote through the segment.
        EXPECT_EQ(dos_block_read8(b.selector, 0), 'V');
        EXPECT_EQ(dos_block_read32(b.selector, 0), 0x41534556u);  // "VESA"
        EXPECT_EQ(dos_block_read16(b.selector, 4), c.version);
        EXPECT_EQ(dos_block_read16(b.selector, 18), 16);
    }
}

TEST(SimBios, ModeInformationAndItsFailures) {
    sim::Config config;
    config.vbe_modes = {0x100, 0x101, 0x103};
    // Mode 0x103 is in the mode list but its information call fails, while 0x105 below is not in
    // the list at all. Both must give 0x014F: AL 0x4F for a supported function, AH 1 for failure.
    config.vbe_info_fail = {0x103};
    config.granularity_kb = 4;
    config.window_a_attributes = 0x07;
    config.window_b_attributes = 0x03;
    struct Case {
        uint16_t mode;
        uint32_t eax;
    };
    const Case cases[] = {{0x101, 0x004F}, {0x100, 0x004F}, {0x103, 0x014F}, {0x105, 0x014F}};
    for (const Case& c : cases) {
        sim::reset(config);
        Block b = alloc_block();
        memset(block_bytes(b), 0xEE, 256);
        sim::trace_clear();
        EXPECT_EQ(vbe_call(0x4F01, c.mode, b), c.eax) << std::hex << c.mode;
        char line[160];
        snprintf(line, sizeof line,
                 "dpmi 0x0300 bl=0x10 eax=0x00004f01 ecx=0x%08x es=0x%04x edi=0x00000000 -> eax=0x%08x", c.mode,
                 b.segment, c.eax);
        EXPECT_EQ(sim::trace().back(), line);
        if (c.eax == 0x004F) {
            // In the mode information block, byte 2 holds the attributes of window A, byte 3 those
            // of window B, and the word at 4 the granularity in KB.
            EXPECT_EQ(dos_block_read8(b.selector, 2), 0x07);
            EXPECT_EQ(dos_block_read8(b.selector, 3), 0x03);
            EXPECT_EQ(dos_block_read16(b.selector, 4), 4);
        } else {
            EXPECT_EQ(dos_block_read32(b.selector, 0), 0xEEEEEEEEu) << "buffer untouched";
        }
    }
}

TEST(SimBios, SetModeAndWindowControlTrace) {
    sim::Config config;
    config.vbe_modes = {0x101};
    config.granularity_kb = 4;
    sim::reset(config);
    sim::trace_clear();
    // Mode 0x105 is not in the list, so the call fails and the current VBE mode must stay 0.
    EXPECT_EQ(int10(0x4F02, 0x0105), 0x014F);
    EXPECT_EQ(sim::vga().vbe_mode, 0);
    EXPECT_EQ(int10(0x4F02, 0x0101), 0x004F);
    EXPECT_EQ(sim::vga().vbe_mode, 0x101);
    // BX 0 sets window A, and DX counts granularity units: 0x30 units of 4 KB place the window at
    // 192 KB. The simulator keeps the position in units, not in bytes.
    EXPECT_EQ(int10(0x4F05, 0x0000, 0, 0x0030), 0x004F);
    EXPECT_EQ(sim::vga().window_position[0], 0x30);
    // This function takes the mode in CX, where 0x4F02 takes it in BX. The trace shows the
    // registers that belong to the function called.
    EXPECT_EQ(int10(0x4F01, 0, 0x0101), 0x004F);
    EXPECT_EQ(sim::trace(), (std::vector<std::string>{
                                "int10 ax=0x4f02 bx=0x0105 -> ax=0x014f",
                                "int10 ax=0x4f02 bx=0x0101 -> ax=0x004f",
                                "int10 ax=0x4f05 bx=0x0000 dx=0x0030 -> ax=0x004f",
                                "int10 ax=0x4f01 cx=0x0101 -> ax=0x004f",
                            }));

    // Without VBE every function leaves AX as it was.
    config.vbe = sim::Vbe::none;
    // The reset also drops mode 0x101 set above, so the zero checked below shows that the refused
    // call set nothing.
    sim::reset(config);
    EXPECT_EQ(int10(0x4F02, 0x0101), 0x4F02);
    EXPECT_EQ(sim::vga().vbe_mode, 0);
}

TEST(SimDpmi, DosBlocksAndFailureInjection) {
    sim::Config config;
    // The first two requests succeed and the third fails.
    config.dos_alloc_fail_after = 2;
    sim::reset(config);
    sim::trace_clear();
    Block a = alloc_block();
    Block b = alloc_block();
    EXPECT_NE(a.segment, b.segment);
    EXPECT_NE(a.selector, b.selector);
    // Segments step by 16 bytes, so a 256-byte block covers 16 of them. The check also expects the
    // second block to lie above the first.
    EXPECT_GE(b.segment, a.segment + 16) << "blocks do not overlap";
    EXPECT_EQ(sim::dos_blocks_allocated(), 2u);
    uint16_t seg = 0x1234, sel = 0x5678;
    EXPECT_EQ(dpmi_alloc_dos(16, &seg, &sel), 0);
    EXPECT_EQ(seg, 0x1234) << "nothing stored on failure";
    EXPECT_EQ(sim::dos_blocks_allocated(), 2u);
    char line[80];
    snprintf(line, sizeof line, "dpmi 0x0100 bx=0x0010 -> ax=0x%04x dx=0x%04x", a.segment, a.selector);
    EXPECT_EQ(sim::trace()[0], line);
    // AX 8 is the DOS error for insufficient memory; the failed request is traced as well, as the
    // third line.
    EXPECT_EQ(sim::trace()[2], "dpmi 0x0100 bx=0x0010 -> ax=0x0008 carry");
}

// 0x0300 as a host runs it: SS:SP zero takes the host's stack; a non-zero
// SS:SP is the real-mode stack, where the interrupt's IRET frame goes with
// the structure's flags in it. A stack that is no memory of the program (a
// record left with junk in it) stops the PC.
TEST(SimDpmi, RealModeCallUsesTheStackAndFlagsOfTheStructure) {
    sim::reset();
    Block buffer = alloc_block();
    Block stack = alloc_block();
    uint8_t* st = block_bytes(stack);
    memset(st, 0xEE, 256);

    Rmcs host_stack;
    // SS and SP are left zero here, so the filled block must stay untouched.
    host_stack.set32(0x1C, 0x4F00);
    host_stack.set16(0x22, buffer.segment);
    host_stack.set16(0x20, 0x0203);
    dpmi_simulate_real_int(0x10, host_stack.bytes);
    EXPECT_EQ(host_stack.get32(0x1C), 0x004Fu);
    EXPECT_EQ(host_stack.bytes[0x20] | host_stack.bytes[0x21] << 8, 0x0203) << "the flags come back as they went";
    for (int i = 0; i < 256; ++i) ASSERT_EQ(st[i], 0xEE) << "the host's own stack was used";

    Rmcs own_stack;
    own_stack.set32(0x1C, 0x4F00);
    own_stack.set16(0x22, buffer.segment);
    own_stack.set16(0x20, 0x0A02);
    // Three words pushed from 0x0100 take 0xFA to 0xFF: flags at 0xFE, CS at 0xFC, IP at 0xFA.
    own_stack.set16(0x2E, 0x0100);  // SP: the top of the 256-byte block
    own_stack.set16(0x30, stack.segment);
    dpmi_simulate_real_int(0x10, own_stack.bytes);
    EXPECT_EQ(own_stack.get32(0x1C), 0x004Fu);
    // The frame below SP: IP, CS, then the structure's flags.
    EXPECT_EQ(st[0xFE] | st[0xFF] << 8, 0x0A02);
    EXPECT_NE(st[0xFA] | st[0xFB] << 8 | st[0xFC] << 16 | st[0xFD] << 24, 0xEEEEEEEEu);
    EXPECT_EQ(st[0xF9], 0xEE) << "nothing pushed beyond the frame";

    struct Bad {
        const char* name;
        uint16_t ss, sp;
    };
    // With SP 0x0010 the 6-byte frame would fit, yet the call is refused, so more room than the
    // frame is demanded. SP alone being non-zero is enough to select the caller's stack, here at
    // linear 0x100. SP 0x0120 lies 32 bytes past the block's end.
    const Bad bad[] = {
        {"junk", 0xA5A5, 0xA5A5},
        {"no_room_below_sp", stack.segment, 0x0010},
        {"sp_only", 0, 0x0100},
        {"above_the_block", stack.segment, 0x0120},
    };
    for (const Bad& b : bad) {
        Rmcs r;
        r.set32(0x1C, 0x4F00);
        r.set16(0x22, buffer.segment);
        r.set16(0x2E, b.sp);
        r.set16(0x30, b.ss);
        // A death test runs its statement in a child process, so the simulator's state here
        // survives and the loop can go on.
        EXPECT_DEATH(dpmi_simulate_real_int(0x10, r.bytes), "real-mode stack") << b.name;
    }
}

// 0x0101 gives a block back as DOS does: its memory is taken first fit by the
// next request, its selector is gone (a read through it faults), and a
// selector that is no DOS block, or is freed twice, is refused.
TEST(SimDpmi, FreeDosBlockGivesTheMemoryAndSelectorBack) {
    sim::reset();
    Block a = alloc_block();
    Block b = alloc_block();
    sim::trace_clear();
    EXPECT_EQ(dpmi_free_dos(a.selector), 1);
    EXPECT_EQ(sim::dos_blocks_live(), 1u);
    // The two refusals differ in the trace: a selector already freed gives 0x8022, while the code
    // selector, valid but no DOS block, gives 0x0009.
    EXPECT_EQ(dpmi_free_dos(a.selector), 0);
    EXPECT_EQ(dpmi_free_dos(code_selector()), 0);
    uint16_t alias = 0;
    ASSERT_EQ(dpmi_create_alias(b.selector, &alias), 1);
    EXPECT_EQ(dpmi_free_dos(alias), 0) << "an alias is no DOS block";
    char line[64];
    snprintf(line, sizeof line, "dpmi 0x0101 dx=0x%04x", a.selector);
    EXPECT_EQ(sim::trace()[0], line);
    snprintf(line, sizeof line, "dpmi 0x0101 dx=0x%04x -> ax=0x8022 carry", a.selector);
    EXPECT_EQ(sim::trace()[1], line);
    snprintf(line, sizeof line, "dpmi 0x0101 dx=0x%04x -> ax=0x0009 carry", code_selector());
    EXPECT_EQ(sim::trace()[2], line);
    Block c = alloc_block();
    EXPECT_EQ(c.segment, a.segment) << "the freed memory is taken again";
    EXPECT_EQ(sim::dos_blocks_live(), 2u);
    // The memory is in use again through block c, but the old selector must not come back to life
    // with it.
    EXPECT_DEATH(dos_block_read8(a.selector, 0), "selector");
    EXPECT_EQ(dpmi_free_dos(b.selector), 1);
    EXPECT_EQ(dpmi_free_dos(c.selector), 1);
    EXPECT_EQ(sim::dos_blocks_live(), 0u);
}

TEST(SimDpmi, RealModeCallLeavesOtherRegistersAndReturnsThem) {
    sim::reset();
    Rmcs r;
    r.set32(0x1C, 0x4F02);
    // Offset 0x10 is EBX, which carries the mode number. ES can stay zero because setting a mode
    // needs no buffer.
    r.set32(0x10, 0x0101);
    dpmi_simulate_real_int(0x10, r.bytes);
    EXPECT_EQ(r.get32(0x1C), 0x004Fu);
    EXPECT_EQ(r.get32(0x10), 0x0101u);
    EXPECT_EQ(sim::vga().vbe_mode, 0x101);
}

TEST(SimDpmi, BlockReadsBeyondTheBlockFault) {
    sim::reset();
    Block b = alloc_block();
    // A dword at 252 covers bytes 252 to 255, the last of the block; at 253 it would reach byte
    // 256. The zero also shows that a new block starts cleared.
    EXPECT_EQ(dos_block_read32(b.selector, 252), 0u);
    EXPECT_DEATH(dos_block_read32(b.selector, 253), "limit");
    EXPECT_DEATH(dos_block_read8(0x1234, 0), "selector");
}

TEST(SimDpmi, AliasesAreNewEachCallAndFailuresCarry) {
    sim::Config config;
    config.alias_fail_after = 2;
    sim::reset(config);
    sim::trace_clear();
    // The odd start value of a3 shows whether the failing third call stores anything.
    uint16_t a1 = 0, a2 = 0, a3 = 0x7777;
    EXPECT_EQ(dpmi_create_alias(code_selector(), &a1), 1);
    EXPECT_EQ(dpmi_create_alias(code_selector(), &a2), 1);
    EXPECT_NE(a1, a2);
    EXPECT_NE(a1, code_selector());
    EXPECT_NE(a1, data_selector());
    EXPECT_EQ(dpmi_create_alias(code_selector(), &a3), 0);
    EXPECT_EQ(a3, 0x7777);
    char line[64];
    snprintf(line, sizeof line, "dpmi 0x000a bx=0x%04x -> ax=0x%04x", code_selector(), a1);
    EXPECT_EQ(sim::trace()[0], line);
    // Only the ending is compared, so the error code is left open. The line must have at least 6
    // characters, or substr throws.
    EXPECT_EQ(sim::trace()[2].substr(sim::trace()[2].size() - 6), " carry");

    // Back to the default configuration, so the refusal below comes from the null selector and not
    // from the injected failure.
    sim::reset();
    EXPECT_EQ(dpmi_create_alias(0x0000, &a3), 0) << "the null selector has no alias";
    // An alias reads like its original.
    Block b = alloc_block();
    // Written through the linear address and read through the alias, so both must reach the same
    // memory.
    block_bytes(b)[7] = 0x42;
    uint16_t alias = 0;
    ASSERT_EQ(dpmi_create_alias(b.selector, &alias), 1);
    EXPECT_EQ(dos_block_read8(alias, 7), 0x42);
}

TEST(SimDpmi, VectorCallTraceForms) {
    sim::reset();
    sim::trace_clear();
    SavedVector saved;
    // The old vector has to be read before the new one is set; the checks at the end compare it
    // with the initial one.
    dpmi_get_vector(8, &saved);
    dpmi_set_vector(8, 0x0010, 0x00001234);
    EXPECT_EQ(sim::trace(), (std::vector<std::string>{
                                "dpmi 0x0204 bl=0x08 -> cx=0x0010 edx=0x00001080",
                                "dpmi 0x0205 bl=0x08 cx=0x0010 edx=0x00001234",
                            }));
    EXPECT_EQ(saved.selector, sim::initial_vector(8).selector);
    EXPECT_EQ(saved.offset, sim::initial_vector(8).offset);
}

TEST(SimDpmi, HeapCountsLiveBlocksAndFailsOnRequest) {
    sim::Config config;
    config.heap_fail_after = 2;
    sim::reset(config);
    void* a = heap_alloc(50);
    void* b = heap_alloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sim::heap_blocks_live(), 2u);
    EXPECT_EQ(heap_alloc(50), nullptr);
    heap_free(a);
    // One live block after a single free also shows that the failed third request was not counted.
    EXPECT_EQ(sim::heap_blocks_live(), 1u);
    // The second free dies in the child process, so the count here stays at 1 until b is freed.
    EXPECT_DEATH(heap_free(a), "heap_free");
    heap_free(b);
    EXPECT_EQ(sim::heap_blocks_live(), 0u);
}

TEST(SimMemory, WindowAndConventionalMemory) {
    sim::reset();
    // volatile keeps the compiler from dropping or merging accesses whose effect, a stored byte or
    // a fault, is what the test looks at.
    volatile uint8_t* w = (volatile uint8_t*)linear_address(0xA0000);
    EXPECT_EQ((void*)w, (void*)sim::video_window());
    EXPECT_EQ((uintptr_t)w % 4096, 0u) << "page-aligned";
    w[0xFFFF] = 9;
    EXPECT_EQ(sim::video_window()[0xFFFF], 9);
    EXPECT_EQ((volatile uint8_t*)linear_address(0xAFFFF), w + 0xFFFF);
    // 0xB8000 is 0x18000 above 0xA0000, but the window's mapping ends after 0x10000 bytes, so text
    // memory must be found elsewhere.
    EXPECT_NE((volatile uint8_t*)linear_address(0xB8000), w + 0x18000) << "text memory is not the window";
    EXPECT_DEATH(w[0x10000] = 1, "") << "a guard page follows the window";
}

TEST(SimMemory, ProtectedWindowTailFaults) {
    sim::reset();
    volatile uint8_t* w = (volatile uint8_t*)linear_address(0xA0000);
    // Offset 0x8000 is a multiple of the 4096-byte page, so 0x7FFF is the last byte still
    // writable.
    sim::video_window_protect_from(0x8000);
    w[0x7FFF] = 1;
    EXPECT_DEATH(w[0x8000] = 1, "");
    // Without this the write below would fault in the test process itself and end the run.
    sim::video_window_unprotect();
    w[0x8000] = 2;
    EXPECT_EQ(sim::video_window()[0x8000], 2);
}

TEST(SimMemory, FlushInstructionCounts) {
    sim::reset();
    EXPECT_EQ(sim::flush_count(), 0u);
    // Each executed flush adds one to the count, and a reset sets it back to zero.
    asm volatile(PC_FLUSH_ASM ::: "memory");
    asm volatile(PC_FLUSH_ASM ::: "memory");
    EXPECT_EQ(sim::flush_count(), 2u);
    sim::reset();
    EXPECT_EQ(sim::flush_count(), 0u);
}

}  // namespace
