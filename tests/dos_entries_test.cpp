// The DOS build's interrupt entries, instruction by instruction. They load
// the data selector the start-up found, never a constant: a DPMI host hands
// out its own (LDT) selectors, and an entry that loaded the built-in host's
// would fault there.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/elf_tools.h"

namespace {

// The instructions of one function: "mnemonic operands", up to and with the
// first IRET or the next symbol.
std::vector<std::string> function_body(const std::string& disassembly, const std::string& name) {
    std::vector<std::string> body;
    size_t at = disassembly.find("<" + name + ">:\n");
    if (at == std::string::npos) return body;
    std::istringstream lines(disassembly.substr(disassembly.find('\n', at) + 1));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.find(">:") != std::string::npos) break;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        body.push_back(line.substr(tab + 1));
        if (body.back().rfind("iret", 0) == 0) break;
    }
    return body;
}

// The names of the functions that hold an IRET.
std::set<std::string> functions_with_iret(const std::string& disassembly) {
    std::set<std::string> names;
    std::istringstream lines(disassembly);
    std::string line, function;
    while (std::getline(lines, line)) {
        size_t open = line.find(" <");
        if (open != std::string::npos && line.size() > open + 4 && line.compare(line.size() - 2, 2, ">:") == 0) {
            function = line.substr(open + 2, line.size() - open - 4);
            continue;
        }
        size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, 4, "iret") == 0) names.insert(function);
    }
    return names;
}

// The address nm gives `name` in `symbols`, as objdump writes it ("0x1e7a4"),
// or "" when it is not there.
std::string symbol_address(const std::string& symbols, const std::string& name) {
    unsigned long value = elf_tools::symbol_value(symbols, name);
    if (value == 0) return "";
    char address[24];
    snprintf(address, sizeof address, "0x%lx", value);
    return address;
}

// Mnemonic and operands with the runs of blanks between them made one.
std::string squeezed(const std::string& insn) {
    std::string out;
    for (char c : insn)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The link of MEMGAUGE.EXE, read once per test; skipped where there is no
// DOS build.
class DosInterruptEntries : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef MEMGAUGE_DOS_ELF
        GTEST_SKIP() << "no DOS build";
#else
        if (access(MEMGAUGE_DOS_ELF, R_OK) != 0) GTEST_SKIP() << "the DOS build has not made " MEMGAUGE_DOS_ELF;
        symbols = elf_tools::symbols(MEMGAUGE_DOS_ELF);
        disassembly = elf_tools::disassembly(MEMGAUGE_DOS_ELF);
        selector = symbol_address(symbols, "dos_data_selector");
        ASSERT_NE(selector, "") << "no dos_data_selector in the image";
#endif
    }

    // The instructions of `name`, blanks squeezed.
    std::vector<std::string> body(const std::string& name) const {
        std::vector<std::string> insns = function_body(disassembly, name);
        for (std::string& insn : insns) insn = squeezed(insn);
        return insns;
    }

    std::string symbols, disassembly, selector;
};

// The stopwatch's entry falls inside every measurement: one general register
// and DS saved, DS from the kept selector, the one increment of the count,
// the end of interrupt, nothing else.
TEST_F(DosInterruptEntries, StopwatchEntryIsTheIncrementAndTheEndOfInterrupt) {
    const std::string ticks = symbol_address(symbols, "stopwatch_ticks");
    ASSERT_NE(ticks, "");
    const std::vector<std::string> expected = {
        "push %eax",     "push %ds",  "mov %cs:" + selector + ",%ax", "mov %eax,%ds", "incl " + ticks,
        "mov $0x20,%al", "out %al,$0x20", "pop %ds",                 "pop %eax",     "iret"};
    EXPECT_EQ(body("stopwatch_entry"), expected);
}

// Every other interrupt entry in the image (each one returns with IRETD)
// is the general one around a C++ body: the general registers, DS and ES
// saved, both segments from the kept selector, the direction flag cleared
// for the compiled body (the interrupted code may have it set), the call,
// the restores in reverse order, nothing else.
TEST_F(DosInterruptEntries, GeneralEntriesSaveLoadClearCallAndRestore) {
    struct Entry {
        const char* entry;
        const char* body;
    };
    const Entry entries[] = {
        {"frame_timer_entry", "frame_timer_handler"},
        {"keyboard_entry", "keyboard_handler"},
    };
    std::set<std::string> listed = {"stopwatch_entry"};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.entry);
        listed.insert(e.entry);
        const std::string body_address = symbol_address(symbols, e.body);
        ASSERT_NE(body_address, "") << e.body << " is not in the image";
        const std::vector<std::string> expected = {
            "pusha",        "push %ds",     "push %es", "mov %cs:" + selector + ",%ax",
            "mov %eax,%ds", "mov %eax,%es", "cld",      "call " + body_address.substr(2) + " <" + e.body + ">",
            "pop %es",      "pop %ds",      "popa",     "iret"};
        EXPECT_EQ(body(e.entry), expected);
    }
    // No entry in the image goes unchecked.
    for (const std::string& name : functions_with_iret(disassembly))
        EXPECT_EQ(listed.count(name), 1u) << name << " holds an IRETD but is not checked here";
}

// The start keeps DS, as the loader left it, where the entries read it.
TEST_F(DosInterruptEntries, StartKeepsTheDataSelectorTheEntriesLoad) {
    bool stored = false;
    for (const std::string& insn : function_body(disassembly, "dos_start32"))
        if (insn.find("mov") == 0 && insn.find("%ds,") != std::string::npos &&
            insn.find(selector) != std::string::npos)
            stored = true;
    EXPECT_TRUE(stored) << "dos_start32 does not keep DS at " << selector;
}

}  // namespace
