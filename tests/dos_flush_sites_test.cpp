// The kernels' cache flushes under a DPMI host: which ways may flush, the
// removal of the listed WBINVDs, and the DOS link's list itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/dos/flush_sites.h"
#include "tests/support/elf_tools.h"

namespace {

TEST(DosFlushSites, OnlyTheDpmiClientGoesWithoutTheFlush) {
    EXPECT_TRUE(flush_allowed(dos_way_raw));
    EXPECT_TRUE(flush_allowed(dos_way_vcpi));
    EXPECT_FALSE(flush_allowed(dos_way_dpmi));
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
