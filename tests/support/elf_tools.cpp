#include "tests/support/elf_tools.h"

#include <stdio.h>

namespace elf_tools {

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string disassembly(const std::string& elf) {
    return command_output("objdump -d --no-show-raw-insn '" + elf + "'");
}

std::string symbols(const std::string& elf) { return command_output("nm '" + elf + "'"); }

unsigned long symbol_value(const std::string& symbols, const std::string& name) {
    size_t p = symbols.find(" " + name + "\n");
    if (p == std::string::npos) return 0;
    size_t line = symbols.rfind('\n', p) + 1;
    return std::stoul(symbols.substr(line, 8), nullptr, 16);
}

}  // namespace elf_tools
