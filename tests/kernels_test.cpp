// The four transfer kernels: the shape of their object code (read back from
// the built objects, host and i386) and what they do to memory.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "app/kernels.h"
#include "app/settings.h"
#include "platform/sim/sim.h"
#include "tests/support/elf_tools.h"
#include "vorn/pc/flush.h"

namespace {

// ---- object code ----------------------------------------------------------

using elf_tools::Disassembly;
using elf_tools::Insn;
using elf_tools::disassemble;

// Goes by the first letter, so every mnemonic in j counts except those that begin with "jmp",
// which also covers suffixed forms such as "jmpq".
bool is_conditional_branch(const std::string& m) {
    return m.size() > 1 && m[0] == 'j' && m.compare(0, 3, "jmp") != 0;
}

bool is_call(const std::string& m) { return m.compare(0, 4, "call") == 0; }

// A mnemonic that begins with "rep" counts whatever follows, as in "rep stos". The bare forms are
// compared whole, so a sign-extending move such as "movslq" is not mistaken for "movsl".
bool is_string_instruction(const std::string& m) {
    static const char* const names[] = {
        "movs", "movsb", "movsw", "movsl", "movsq", "stos", "stosb", "stosw", "stosl", "stosq",
        "lods", "lodsb", "lodsw", "lodsl", "lodsq", "scas", "scasb", "scasw", "scasl", "scasq",
        "cmps", "cmpsb", "cmpsw", "cmpsl", "cmpsq", "ins", "insb", "insw", "insl",
        "outs", "outsb", "outsw", "outsl"};
    if (m.compare(0, 3, "rep") == 0) return true;
    for (const char* n : names) {
        if (m == n) return true;
    }
    return false;
}

// regex_match has to cover the whole operand: %eax and %r8d pass, while %rax, %ax and a memory
// operand such as (%eax) do not.
bool is_reg32(const std::string& r) {
    static const std::regex re(R"(%(e(ax|bx|cx|dx|si|di|bp)|r(8|9|1[0-5])d))");
    return std::regex_match(r, re);
}

// The flush as the build emits it: WBINVD on DOS, the counter increment on
// the host.
bool is_flush(const Insn& insn) {
    if (insn.mnemonic == "wbinvd") return true;
    return insn.mnemonic == "lock incl" &&
           insn.relocation.find("sim_flush_count") != std::string::npos;
}

// The conversion stops at the first character that is not a hex digit, so a symbol name printed
// after the address does no harm.
uint64_t branch_target(const Insn& insn) { return strtoull(insn.operands.c_str(), nullptr, 16); }

struct KernelShape {
    const char* name;
    bool write;
    bool flush;
    // One iteration makes 64 accesses of 4 bytes, 256 bytes in all. 256 iterations therefore cover
    // 65536 bytes and 64 cover 16384, the two ranges the memory tests below rely on.
    uint32_t inner_iterations;
};

// The names are the keys looked up in the disassembly, and CheckerRejectsBrokenShapes picks
// entries by index, so a change of order here has to be carried over there.
const KernelShape kShapes[] = {
    {"write_main_memory", true, true, 256},
    {"read_main_memory", false, true, 64},
    {"write_video_memory", true, false, 256},
    {"read_video_memory", false, false, 64},
};

// The immediate that reaches `location` (a register or a stack slot) by the
// `movl` copies before index `before`; -1 when it is not a constant.
long long loaded_constant(const std::vector<Insn>& code, size_t before, std::string location) {
    // The search runs backwards from the instruction just before `before`. The test comes ahead of
    // the decrement, so index 0 is still visited and the unsigned index does not wrap inside the
    // loop.
    for (size_t i = before; i-- > 0;) {
        const Insn& insn = code[i];
        size_t comma = insn.operands.rfind(',');
        // In AT&T syntax the destination is the last operand, hence the split at the last comma.
        // One-operand instructions have no comma and are passed over.
        if (comma == std::string::npos || insn.operands.substr(comma + 1) != location) continue;
        const std::string source = insn.operands.substr(0, comma);
        // The nearest instruction with this destination decides. If it is not a plain movl, the
        // value was computed and an older immediate would be misleading.
        if (insn.mnemonic != "movl") return -1;
        if (!source.empty() && source[0] == '$') return strtoll(source.c_str() + 1, nullptr, 16);
        // A copy moves the search to its source. For "movl $0x100,%esi" and later "movl
        // %esi,%r8d", a question about %r8d goes on with %esi and ends at 0x100, which is 256.
        location = source;
    }
    return -1;
}

// Checks one kernel's code; the returned text lists every fault found.
std::string check_kernel(const std::vector<Insn>& code, const KernelShape& shape) {
    std::string faults;
    // Faults are gathered instead of stopping at the first, so one run describes the whole
    // difference. Only the two early returns cut the list short, where later indexes would have no
    // meaning.
    auto fault = [&](const std::string& f) { faults += f + "\n"; };

    std::vector<size_t> branches;
    int flushes = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (is_conditional_branch(code[i].mnemonic)) branches.push_back(i);
        if (is_string_instruction(code[i].mnemonic)) fault("string instruction " + code[i].mnemonic);
        if (is_flush(code[i])) ++flushes;
    }
    if (flushes != (shape.flush ? 1 : 0)) fault("flush instructions: " + std::to_string(flushes));
    if (branches.size() != 2) {
        fault("conditional branches: " + std::to_string(branches.size()));
        return faults;
    }
    // The indexes were collected in code order, and the inner loop closes before the pass loop
    // around it, so its branch comes first.
    const size_t inner_branch = branches[0], pass_branch = branches[1];
    // Gives -1 when the address is not the start of an instruction in this kernel, for example a
    // branch that leaves the function.
    auto index_of = [&](uint64_t address) -> long {
        for (size_t i = 0; i < code.size(); ++i) {
            if (code[i].address == address) return static_cast<long>(i);
        }
        return -1;
    };
    const long inner_start = index_of(branch_target(code[inner_branch]));
    const long pass_start = index_of(branch_target(code[pass_branch]));
    for (size_t b : branches) {
        if (code[b].mnemonic != "jne") fault("branch is " + code[b].mnemonic);
    }
    // Requires pass_start < inner_start < inner_branch. The first two tests also ensure that
    // inner_start is positive before it is cast to an unsigned type, and every index used below
    // depends on this order.
    if (pass_start < 0 || inner_start <= pass_start || static_cast<size_t>(inner_start) >= inner_branch) {
        fault("loops are not nested backward branches");
        return faults;
    }

    // Inner iteration: 64 x (32-bit access, add 4 to the address), decrement.
    const size_t body = inner_branch - inner_start;
    // 64 pairs of access and add make 128 instructions, and the counter's decrement is the 129th;
    // the branch itself is not counted.
    if (body != 129) fault("inner iteration has " + std::to_string(body) + " instructions");
    std::string address_reg;
    // Operands are written source first, so a store reads "value,(address)" and a load
    // "(address),value". The capture groups swap roles between the two patterns.
    const std::regex store_re(R"((%\w+),\((%\w+)\))");
    const std::regex load_re(R"(\((%\w+)\),(%\w+))");
    const std::regex add4_re(R"(\$0x4,(%\w+))");
    // The second condition keeps a short body from being read past its end. With 63 pairs the body
    // has 127 instructions, and the loop stops at k = 63, where the step's offset of 127 would be
    // the branch.
    for (size_t k = 0; k < 64 && inner_start + 2 * k + 1 < inner_branch; ++k) {
        const Insn& access = code[inner_start + 2 * k];
        const Insn& step = code[inner_start + 2 * k + 1];
        std::smatch m;
        std::string reg, value;
        if (access.mnemonic == "movl" && shape.write && std::regex_match(access.operands, m, store_re)) {
            value = m[1];
            reg = m[2];
        } else if (access.mnemonic == "movl" && !shape.write &&
                   std::regex_match(access.operands, m, load_re)) {
            reg = m[1];
            value = m[2];
        } else {
            fault("access " + std::to_string(k) + " is '" + access.mnemonic + " " + access.operands + "'");
            continue;
        }
        if (!is_reg32(value)) fault("access " + std::to_string(k) + " value not in a 32-bit register");
        // The first access that matches fixes the address register. Later accesses and all steps
        // are held to it, so alternating between two pointers is a fault.
        if (address_reg.empty()) address_reg = reg;
        if (reg != address_reg) fault("access " + std::to_string(k) + " through another register");
        // The 64-bit build adds with addq and the 32-bit one with addl. The match refills `m`, and
        // its group is read only after a successful match because of the short circuit.
        if ((step.mnemonic != "addq" && step.mnemonic != "addl") ||
            !std::regex_match(step.operands, m, add4_re) || m[1] != address_reg) {
            fault("step " + std::to_string(k) + " is '" + step.mnemonic + " " + step.operands + "'");
        }
    }
    const Insn& inner_dec = code[inner_branch - 1];
    if (inner_dec.mnemonic != "decl" || !is_reg32(inner_dec.operands)) fault("inner counter step");

    // Pass: one decrement between the two branches.
    if (pass_branch != inner_branch + 2) fault("pass tail is not one instruction");
    // This index is valid even when the tail has the wrong length, since the second branch lies at
    // least one instruction after the first.
    const Insn& pass_dec = code[inner_branch + 1];
    if (pass_dec.mnemonic != "decl" || !is_reg32(pass_dec.operands)) fault("pass counter step");
    // A shared register would let the inner loop use up the pass count.
    if (pass_dec.operands == inner_dec.operands) fault("one counter for both loops");

    // Pass start: the flush (main memory), the address back at the base,
    // the inner counter loaded; nothing else.
    const size_t head = inner_start - pass_start;
    // Main memory kernels need three instructions here, flush, address reset and counter load; the
    // video kernels need only the last two.
    if (head != (shape.flush ? 3u : 2u)) fault("pass start has " + std::to_string(head) + " instructions");
    bool address_reset = false, counter_loaded = false;
    for (long i = pass_start; i < inner_start; ++i) {
        const Insn& insn = code[i];
        size_t comma = insn.operands.rfind(',');
        const std::string dest = comma == std::string::npos ? "" : insn.operands.substr(comma + 1);
        // A flush in a kernel that should have none is not accepted by this branch and ends up as
        // an unexpected instruction below.
        if (shape.flush && is_flush(insn)) {
            if (i != pass_start) fault("flush is not the first instruction of the pass");
        } else if (dest == address_reg && (insn.mnemonic == "movq" || insn.mnemonic == "movl") &&
                   insn.operands[0] == '%') {
            address_reset = true;
        } else if (dest == inner_dec.operands && insn.mnemonic == "movl") {
            counter_loaded = true;
            // The search starts at i + 1 so that it includes this load. A result of -1 stays
            // negative in the comparison and so cannot equal the expected count.
            if (loaded_constant(code, i + 1, inner_dec.operands) != shape.inner_iterations)
                fault("inner iterations are not " + std::to_string(shape.inner_iterations));
        } else {
            fault("unexpected '" + insn.mnemonic + " " + insn.operands + "' at the pass start");
        }
    }
    if (!address_reset) fault("address not reset at the pass start");
    if (!counter_loaded) fault("inner counter not loaded at the pass start");
    // Searching from pass_start leaves out the loop itself: the pass count has to be loaded before
    // the first pass, because a load inside would restart it each time.
    if (loaded_constant(code, pass_start, pass_dec.operands) != 1024) fault("passes are not 1024");

    // Calls: only before the loops (the video window's address).
    for (size_t i = 0; i < code.size(); ++i) {
        if (!is_call(code[i].mnemonic)) continue;
        // A kernel with a flush may contain no call at all, while a video kernel may have one only
        // ahead of its first pass.
        if (shape.flush || static_cast<long>(i) >= pass_start)
            fault("call '" + code[i].operands + "'");
    }
    return faults;
}

// The ASSERT macros return from this function only, so a missing kernel ends the loop over the
// shapes. A wrong shape is a mere EXPECT, and the remaining kernels are still checked.
void check_object(const char* object) {
    Disassembly code;
    std::string error;
    ASSERT_TRUE(disassemble(object, &code, &error)) << error;
    for (const KernelShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        auto it = code.find(shape.name);
        ASSERT_NE(it, code.end()) << shape.name << " not in " << object;
        EXPECT_EQ(check_kernel(it->second, shape), "");
    }
}

TEST(KernelCode, HostObjectHasTheFixedShape) {
    check_object(MEMGAUGE_KERNELS_OBJECT);
}

TEST(KernelCode, I386ObjectHasTheFixedShape) {
#ifdef MEMGAUGE_KERNELS_I386_OBJECT
    check_object(MEMGAUGE_KERNELS_I386_OBJECT);
#else
    GTEST_SKIP() << "the compiler has no 32-bit x86 target (g++-multilib not installed), "
                    "so the DOS build's kernel object cannot be made here";
#endif
}

TEST(KernelCode, DosBuildObjectHasTheFixedShape) {
#ifdef MEMGAUGE_DOS_KERNELS_OBJECT
    // The path can be defined although the object has not been built, so the file is looked for at
    // run time and its absence is a skip, not a failure.
    if (access(MEMGAUGE_DOS_KERNELS_OBJECT, R_OK) != 0)
        GTEST_SKIP() << "the DOS build has not made " MEMGAUGE_DOS_KERNELS_OBJECT " (no DOS tool chain)";
    check_object(MEMGAUGE_DOS_KERNELS_OBJECT);
#else
    GTEST_SKIP() << "no DOS build in this tree";
#endif
}

// The checker itself must reject the faults it is there for.
TEST(KernelCode, CheckerRejectsBrokenShapes) {
    // Makes a synthetic write kernel with one property changed at a time. Addresses grow by 4 for
    // each instruction; they are not real encodings and serve only as distinct branch targets.
    auto build = [](int accesses, bool flush, bool string_op, int branches) {
        std::vector<Insn> code;
        uint64_t a = 0;
        auto add = [&](const std::string& m, const std::string& o, const std::string& r = "") {
            Insn i;
            i.address = a;
            a += 4;
            i.mnemonic = m;
            i.operands = o;
            i.relocation = r;
            code.push_back(i);
        };
        add("movl", "$0x400,%eax");
        add("movl", "$0x100,%esi");
        // `a` is the address the next instruction will get, so it is saved just before the first
        // instruction of the loop is added.
        const uint64_t pass = a;
        if (flush) add("lock incl", "0x0(%rip)", "sim_flush_count-0x4");
        add("movq", "%rdx,%rdi");
        add("movl", "%esi,%r8d");
        const uint64_t inner = a;
        for (int k = 0; k < accesses; ++k) {
            add("movl", "%ecx,(%rdi)");
            add("addq", "$0x4,%rdi");
        }
        if (string_op) add("rep stos", "%eax,%es:(%rdi)");
        add("decl", "%r8d");
        char target[32];
        // Written as bare hex digits, the form that branch_target reads back.
        snprintf(target, sizeof target, "%llx", static_cast<unsigned long long>(inner));
        add("jne", target);
        if (branches > 2) add("jne", target);
        add("decl", "%eax");
        snprintf(target, sizeof target, "%llx", static_cast<unsigned long long>(pass));
        add("jne", target);
        add("retq", "");
        return code;
    };
    const KernelShape& write_main = kShapes[0];
    // The intact listing must pass first; otherwise the rejections below could come from a flaw in
    // the listing and not from the change under test.
    EXPECT_EQ(check_kernel(build(64, true, false, 2), write_main), "");
    EXPECT_NE(check_kernel(build(63, true, false, 2), write_main), "");
    EXPECT_NE(check_kernel(build(64, false, false, 2), write_main), "");
    EXPECT_NE(check_kernel(build(64, true, true, 2), write_main), "");
    EXPECT_NE(check_kernel(build(64, true, false, 3), write_main), "");
    EXPECT_NE(check_kernel(build(64, true, false, 2), kShapes[2]), "");  // a flush in a video kernel
    EXPECT_NE(check_kernel(build(64, true, false, 2), kShapes[1]), "");  // stores in a read kernel
}

// ---- memory ----------------------------------------------------------------

constexpr size_t kWindow = 65536;
// A read kernel covers 64 iterations of 256 bytes, a quarter of the window.
constexpr size_t kReadRange = 16384;

// The two flags come in the order main memory, then write, whereas KernelShape has write first and
// flush second. Mixing them up still compiles.
struct KernelRun {
    const char* name;
    void (*run)(void);
    bool main_memory;
    bool write;
};

// GoogleTest finds this by argument-dependent lookup and prints the kernel's name for the
// parameter instead of its raw bytes.
void PrintTo(const KernelRun& c, std::ostream* os) { *os << c.name; }


uint8_t* target(const KernelRun& k) {
    return k.main_memory ? RunResults.test_buffer : sim::video_window();
}

// Makes the target inaccessible from `offset` (a page multiple) on, and the
// page after it when `offset` is its end. Returns false where the host
// refuses, which the caller reports.
bool protect_from(const KernelRun& k, size_t offset) {
    if (!k.main_memory) {
        if (offset < kWindow) sim::video_window_protect_from(static_cast<uint32_t>(offset));
        return true;  // the window is followed by a guard page
    }
    // mprotect accepts only page-aligned addresses, so this relies on the buffer starting on a
    // page boundary. Otherwise the call fails with EINVAL and the function returns false.
    uint8_t* start = RunResults.test_buffer + offset;
    size_t length = offset < kWindow ? kWindow - offset : static_cast<size_t>(getpagesize());
    // The main memory kernels increment this counter on every pass. If it lies in the pages about
    // to be closed, the flush itself would fault and look like an overrun.
    uint8_t* counter = reinterpret_cast<uint8_t*>(const_cast<unsigned*>(&sim_flush_count));
    if (counter >= start && counter < start + length) return false;  // the flush needs it
    if (mprotect(start, length, PROT_NONE) == 0) return true;
    return errno == ENOMEM;  // nothing mapped there: an access faults anyway
}

void unprotect(const KernelRun& k, size_t offset) {
    if (!k.main_memory) {
        sim::video_window_unprotect();
        return;
    }
    // Start and length have to be worked out as in protect_from, so that the same pages are opened
    // again.
    uint8_t* start = RunResults.test_buffer + offset;
    size_t length = offset < kWindow ? kWindow - offset : static_cast<size_t>(getpagesize());
    mprotect(start, length, PROT_READ | PROT_WRITE);
}

// Both ends of a test clear the main buffer, which is global: a pattern left by one test would
// otherwise be seen by the next.
class KernelMemory : public ::testing::TestWithParam<KernelRun> {
protected:
    void SetUp() override {
        sim::reset();
        memset(RunResults.test_buffer, 0, sizeof RunResults.test_buffer);
    }
    void TearDown() override { memset(RunResults.test_buffer, 0, sizeof RunResults.test_buffer); }
};

TEST_P(KernelMemory, TouchesExactlyItsRange) {
    const KernelRun& k = GetParam();
    uint8_t* t = target(k);
    const size_t range = k.write ? kWindow : kReadRange;
    // A pattern that a write kernel must replace with zeros all over, and a
    // read kernel must leave as it is.
    for (size_t i = 0; i < kWindow; ++i) t[i] = static_cast<uint8_t>(0xFF - (i & 0x7F));
    // The copy takes the whole window even for read kernels, so a stray write beyond their 16384
    // bytes is noticed as well.
    std::vector<uint8_t> before(t, t + kWindow);

    // Guarded past its end, an overrun faults. (Only where the page after the
    // main buffer holds nothing the kernel needs; the zero checks run anyway.)
    const bool guarded = protect_from(k, range);
    if (!guarded) fprintf(stderr, "note: the page after the range cannot be guarded here\n");
    k.run();
    // The pages must be open again before the checks, because the comparison for a read kernel
    // goes over the whole window and would fault on the guarded part.
    if (guarded) unprotect(k, range);

    if (k.write) {
        // The pattern runs from 0xFF down to 0x80 and holds no zero, so each zero found here was
        // written by the kernel.
        size_t nonzero = 0;
        for (size_t i = 0; i < kWindow; ++i) nonzero += t[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        EXPECT_EQ(t[kWindow - 4] | t[kWindow - 3] | t[kWindow - 2] | t[kWindow - 1], 0);
    } else {
        EXPECT_TRUE(memcmp(before.data(), t, kWindow) == 0);
    }
}

TEST_P(KernelMemory, ReachesTheLastPageOfItsRange) {
    // Guarding from one page before the end makes the kernel fault: it does
    // access the end of its range.
    const KernelRun& k = GetParam();
    const size_t range = k.write ? kWindow : kReadRange;
    const size_t page = static_cast<size_t>(getpagesize());
    // The statement runs in a child process, so the closed page does not affect this one. A kernel
    // that stays clear of the last page reaches _exit(0), which does not count as a death and
    // fails the test.
    EXPECT_DEATH(
        {
            if (!protect_from(k, range - page)) abort();
            k.run();
            fprintf(stderr, "kernel returned\n");
            _exit(0);
        },
        "");
}

TEST_P(KernelMemory, FlushesOncePerPassOnMainMemoryOnly) {
    const KernelRun& k = GetParam();
    // The counter is compared as a difference, so its starting value does not matter and unsigned
    // wraparound would still give the right number.
    const uint32_t before = sim::flush_count();
    k.run();
    EXPECT_EQ(sim::flush_count() - before, k.main_memory ? 1024u : 0u);
}

// The last argument turns each name into the test's suffix, which may hold only letters, digits
// and underscores and has to be unique.
INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelMemory,
    ::testing::Values(KernelRun{"write_main_memory", write_main_memory, true, true},
                      KernelRun{"read_main_memory", read_main_memory, true, false},
                      KernelRun{"write_video_memory", write_video_memory, false, true},
                      KernelRun{"read_video_memory", read_video_memory, false, false}),
    [](const ::testing::TestParamInfo<KernelRun>& info) { return info.param.name; });

}  // namespace
