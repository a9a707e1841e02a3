// Reading linked images and objects with the binutils, for tests that
// check the code the builds made.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace elf_tools {

// What `command` writes on standard output ("" when it cannot be started).
std::string command_output(const std::string& command);

// `objdump -d --no-show-raw-insn` and `nm` of the image `elf`.
std::string disassembly(const std::string& elf);
std::string symbols(const std::string& elf);

// The value nm gives `name` in `symbols`, or 0 when it is not there.
unsigned long symbol_value(const std::string& symbols, const std::string& name);

// One instruction of an object's code, as objdump -dr shows it.
struct Insn {
    uint64_t address = 0;
    std::string mnemonic;  // with a lock or rep prefix folded in: "lock incl"
    std::string operands;
    std::string relocation;  // symbol of a relocation on this instruction
};

// The instructions of every function in an object, by name.
using Disassembly = std::map<std::string, std::vector<Insn>>;

// objdump -d of `object` with operand-size suffixes ("movl", "decl") and
// each instruction's relocation; false, with objdump's words in `error`,
// when it fails or finds no function.
bool disassemble(const std::string& object, Disassembly* out, std::string* error);

}  // namespace elf_tools
