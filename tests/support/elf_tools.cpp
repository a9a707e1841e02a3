/*
 * Runs objdump and nm through a shell and turns their text into strings or per-function
 * instruction lists. disassembly() and symbols() hand back what command_output() read, and
 * symbol_value() searches such a symbol listing. disassemble() opens its own pipe, since it also
 * needs the exit status and the error text.
 */
#include "tests/support/elf_tools.h"

#include <stdio.h>
#include <stdlib.h>

#include <regex>

namespace elf_tools {

// The exit status is dropped, so a failing command yields whatever it had printed until then.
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
    // The space before and the newline after make the whole name match, so main is not found in
    // xmain.
    size_t p = symbols.find(" " + name + "\n");
    if (p == std::string::npos) return 0;
    // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text. The
    // value is read from eight hex digits there, nm's width for 32-bit images.
    size_t line = symbols.rfind('\n', p) + 1;
    return std::stoul(symbols.substr(line, 8), nullptr, 16);
}

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

// One line per instruction, its relocation on the same line (-w).
bool disassemble(const std::string& object, Disassembly* out, std::string* error) {
    const std::string command =
        "objdump -dr -w --no-show-raw-insn -M suffix '" + object + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *error = "cannot run objdump";
        return false;
    }
    static const std::regex function_re(R"(^[0-9a-f]+ <([A-Za-z_][A-Za-z0-9_]*)>:$)");
    static const std::regex insn_re(R"(^\s*([0-9a-f]+):\t(.*)$)");
    std::string current;
    char buffer[4096];
    std::string all;
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        all += line;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, function_re)) {
            current = m[1];
            (*out)[current];
            continue;
        }
        // Instructions need a function to belong to, so lines before the first function header are
        // passed over, as are blank lines and section titles.
        if (current.empty() || !std::regex_match(line, m, insn_re)) continue;
        Insn insn;
        insn.address = strtoull(m[1].str().c_str(), nullptr, 16);
        std::string text = m[2];
        // A relocation follows a tab: "<offset>: R_<type>\t<symbol>".
        size_t reloc = text.find(": R_");
        // The relocation comes off before the # note, which stands in front of it and would take
        // it along. "incl 0x0(%rip) # 6 <f+0x6>\t2: R_X86_64_PC32\tn-0x4" leaves relocation
        // "n-0x4" and operands "0x0(%rip)".
        if (reloc != std::string::npos) {
            size_t tab = text.find('\t', reloc);
            if (tab != std::string::npos) insn.relocation = trim(text.substr(tab + 1));
            size_t start = text.rfind('\t', reloc);
            text = text.substr(0, start == std::string::npos ? reloc : start);
        }
        size_t hash = text.find('#');
        if (hash != std::string::npos) text = text.substr(0, hash);
        text = trim(text);
        size_t space = text.find_first_of(" \t");
        insn.mnemonic = text.substr(0, space);
        std::string rest = space == std::string::npos ? "" : trim(text.substr(space));
        // Comparing three characters also takes in repz and repnz.
        if (insn.mnemonic == "lock" || insn.mnemonic.compare(0, 3, "rep") == 0) {
            size_t next = rest.find_first_of(" \t");
            insn.mnemonic += " " + rest.substr(0, next);
            rest = next == std::string::npos ? "" : trim(rest.substr(next));
        }
        insn.operands = rest;
        (*out)[current].push_back(insn);
    }
    // The map is not cleared at entry, so the check for no functions works just for a map passed
    // in empty.
    int status = pclose(pipe);
    if (status != 0 || out->empty()) {
        *error = "objdump failed on " + object + ":\n" + all;
        return false;
    }
    return true;
}

}  // namespace elf_tools
