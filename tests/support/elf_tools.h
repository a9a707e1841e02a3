// Reading a linked image with the binutils, for tests that check the code
// and data the DOS link made.
#pragma once

#include <string>

namespace elf_tools {

// What `command` writes on standard output ("" when it cannot be started).
std::string command_output(const std::string& command);

// `objdump -d --no-show-raw-insn` and `nm` of the image `elf`.
std::string disassembly(const std::string& elf);
std::string symbols(const std::string& elf);

// The value nm gives `name` in `symbols`, or 0 when it is not there.
unsigned long symbol_value(const std::string& symbols, const std::string& name);

}  // namespace elf_tools
