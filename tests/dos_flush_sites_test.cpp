// The kernels' cache flushes under a DPMI host: which ways may flush, the
// removal of the listed WBINVDs, and the DOS link's list itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/flush_sites.h"
#include "tests/support/elf_tools.h"

namespace {

// The value of "NAME equ VALUE" in the loader's constants, or -1.
long loader_constant(const std::string& defs, const std::string& name) {
    std::istringstream lines(defs);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, equ;
        long value;
        if (words >> word >> equ >> value && word == name && equ == "equ") return value;
    }
    return -1;
}

// The ways as the loader hands them to the program (EBX at the start), read
// from its own constants: the C++ names must mean the same, and only the
// DPMI client (ring 3, where WBINVD faults) goes without the flush.
TEST(DosFlushSites, OnlyTheDpmiClientGoesWithoutTheFlush) {
    std::ifstream file(MEMGAUGE_HOST_DEFS);
    ASSERT_TRUE(file) << MEMGAUGE_HOST_DEFS;
    std::stringstream defs;
    defs << file.rdbuf();
    const struct {
        const char* name;
        uint32_t way;
        bool flushes;
    } ways[] = {{"WAY_RAW", dos_way_raw, true}, {"WAY_VCPI", dos_way_vcpi, true}, {"WAY_DPMI", dos_way_dpmi, false}};
    for (const auto& w : ways) {
        long sent = loader_constant(defs.str(), w.name);
        ASSERT_NE(sent, -1) << w.name << " not in " << MEMGAUGE_HOST_DEFS;
        EXPECT_EQ(static_cast<uint32_t>(sent), w.way) << w.name;
        EXPECT_EQ(flush_allowed(static_cast<uint32_t>(sent)) != 0, w.flushes) << w.name;
    }
}

TEST(DosFlushSites, EachListedWbinvdBecomesOneTwoByteNop) {
    // mov $0x100,%ebx; wbinvd; mov %edx,%esi; wbinvd; and a site that does
    // not hold a WBINVD (a wrong list must not corrupt the code)
    uint8_t code[] = {0xBB, 0x00, 0x01, 0x00, 0x00, 0x0F, 0x09, 0x89, 0xD6, 0x0F, 0x09, 0x0F, 0x0B};
    uint8_t* sites[] = {code + 5, code + 9, code + 11};
    EXPECT_EQ(flush_sites_disable(sites, sites + 3), 2u);
    const uint8_t want[] = {0xBB, 0x00, 0x01, 0x00, 0x00, 0x66, 0x90, 0x89, 0xD6, 0x66, 0x90, 0x0F, 0x0B};
    for (size_t i = 0; i < sizeof code; ++i) EXPECT_EQ(code[i], want[i]) << "byte " << i;
    // a second start changes nothing
    EXPECT_EQ(flush_sites_disable(sites, sites + 3), 0u);
    EXPECT_EQ(flush_sites_disable(sites, sites), 0u);
}

// Every WBINVD in MEMGAUGE.EXE's image is listed, and nothing else: the list
// holds one address per WBINVD, each pointing at one.
TEST(DosFlushSites, TheLinkListsEveryWbinvdOfTheImage) {
#ifndef MEMGAUGE_DOS_ELF
    GTEST_SKIP() << "no DOS build";
#else
    if (access(MEMGAUGE_DOS_ELF, R_OK) != 0) GTEST_SKIP() << "the DOS build has not made " MEMGAUGE_DOS_ELF;
    const std::string elf = MEMGAUGE_DOS_ELF;
    std::string disassembly = elf_tools::disassembly(elf);
    ASSERT_FALSE(disassembly.empty());
    std::string wbinvd_addresses;
    size_t count = 0, at = 0;
    while ((at = disassembly.find("\twbinvd", at)) != std::string::npos) {
        size_t line = disassembly.rfind('\n', at) + 1;
        wbinvd_addresses += " " + std::to_string(std::stoul(disassembly.substr(line, at - line), nullptr, 16));
        ++count;
        at += 7;
    }
    EXPECT_EQ(count, 2u) << "the two main-memory kernels flush once per pass";
    std::string symbols = elf_tools::symbols(elf);
    unsigned long start = elf_tools::symbol_value(symbols, "__flush_sites_start");
    unsigned long end = elf_tools::symbol_value(symbols, "__flush_sites_end");
    ASSERT_NE(start, 0u);
    ASSERT_EQ(end - start, 4 * count);
    // the listed addresses, read from the image's data
    std::string dump = elf_tools::command_output("objdump -s --start-address=" + std::to_string(start) + " --stop-address=" +
                           std::to_string(end) + " '" + elf + "'");
    std::string listed;
    size_t row = dump.find("Contents of section");
    ASSERT_NE(row, std::string::npos);
    row = dump.find('\n', row) + 1;
    for (size_t i = 0; i < count; ++i) {
        // " 4340 842a0000 ee2b0000 ..." : little-endian words after the address
        size_t word = row + 1 + dump.substr(row + 1).find(' ') + 1 + 9 * i;
        std::string hex = dump.substr(word, 8);
        unsigned long value = 0;
        for (int b = 3; b >= 0; --b) value = value * 256 + std::stoul(hex.substr(2 * b, 2), nullptr, 16);
        listed += " " + std::to_string(value);
    }
    EXPECT_EQ(listed, wbinvd_addresses);
#endif
}

}  // namespace
