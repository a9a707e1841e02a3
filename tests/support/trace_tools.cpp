/*
 * Searches, filters and counts the text lines of a simulated PC trace, and builds the lines a test
 * expects to find there. Comparisons are on exact text, so the builders must format numbers just
 * as the trace does. The vector builders all go through set_vector_line(), and pit_load_lines()
 * spells out the port writes that load_pit() performs.
 */
#include "tests/support/trace_tools.h"

#include <stdio.h>

#include <stdlib.h>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"

namespace trace_tools {

Lines filter(const Lines& trace, std::initializer_list<std::string> prefixes) {
    Lines kept;
    for (const std::string& line : trace)
        for (const std::string& prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                kept.push_back(line);
                // One match is enough; going on would keep a line twice when two prefixes fit it.
                break;
            }
    return kept;
}

Lines without_status_polls(const Lines& trace) {
    Lines kept;
    for (const std::string& line : trace)
        if (line.compare(0, 10, "in 0x3da 0") != 0) kept.push_back(line);
    return kept;
}

Lines fold(const Lines& trace) {
    Lines folded;
    size_t i = 0;
    while (i < trace.size()) {
        // j stops one past the run, so j - i is its length: "a", "a", "b" becomes "a x2", "b".
        size_t j = i + 1;
        while (j < trace.size() && trace[j] == trace[i]) ++j;
        folded.push_back(j - i == 1 ? trace[i] : trace[i] + " x" + std::to_string(j - i));
        i = j;
    }
    return folded;
}

long find(const Lines& trace, const std::string& line, size_t from) {
    for (size_t i = from; i < trace.size(); ++i)
        if (trace[i] == line) return long(i);
    return -1;
}

bool contains_in_order(const Lines& trace, const Lines& expected) {
    size_t at = 0;
    for (const std::string& line : expected) {
        long i = find(trace, line, at);
        if (i < 0) return false;
        // Searching on from the next line means a line expected twice must occur twice. An empty
        // expected list gives true.
        at = size_t(i) + 1;
    }
    return true;
}

std::string text(const Lines& trace) {
    std::string joined;
    for (const std::string& line : trace) joined += line + "\n";
    return joined;
}

bool starts_with(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

long find_prefix(const Lines& trace, const std::string& prefix, size_t from) {
    for (size_t i = from; i < trace.size(); ++i)
        if (starts_with(trace[i], prefix)) return static_cast<long>(i);
    return -1;
}

long rfind_prefix(const Lines& trace, const std::string& prefix) {
    // The test reads i before lowering it, so index 0 is still visited and the unsigned counter
    // ends the loop without wrapping into it.
    for (size_t i = trace.size(); i-- > 0;)
        if (starts_with(trace[i], prefix)) return static_cast<long>(i);
    return -1;
}

std::string out_line(unsigned port, unsigned value) {
    char text[40];
    // Ports below 0x100 are padded to two digits, others take as many as they need: "out 0x43
    // 0x34", "out 0x3c8 0x00".
    snprintf(text, sizeof text, port < 0x100 ? "out 0x%02x 0x%02x" : "out 0x%x 0x%02x", port, value);
    return text;
}

std::string set_vector_line(unsigned vector, unsigned selector, unsigned offset) {
    char text[80];
    snprintf(text, sizeof text, "dpmi 0x0205 bl=0x%02x cx=0x%04x edx=0x%08x", vector, selector, offset);
    return text;
}

std::string outw_line(unsigned port, unsigned value) {
    char text[40];
    snprintf(text, sizeof text, port < 0x100 ? "outw 0x%02x 0x%04x" : "outw 0x%x 0x%04x", port, value);
    return text;
}

std::string entry_vector_line(unsigned vector, void (*entry)(void)) {
    return set_vector_line(vector, code_selector(), isr_offset(entry));
}

std::string initial_vector_line(unsigned vector) {
    sim::Vector v = sim::initial_vector(static_cast<uint8_t>(vector));
    return set_vector_line(vector, v.selector, v.offset);
}

Lines without_handlers(const Lines& trace) {
    Lines out;
    bool in_handler = false;
    for (const std::string& line : trace) {
        // An "irq" line seen inside a handler leaves the state as it is, so the first end of
        // interrupt closes both. Without one, everything to the end of the trace is dropped.
        if (starts_with(line, "irq ")) {
            in_handler = true;
        } else if (in_handler) {
            if (line == "out 0x20 0x20") in_handler = false;
        } else {
            out.push_back(line);
        }
    }
    return out;
}

unsigned line_value(const std::string& line) {
    // Parsing starts after the last space; in a line with no space, npos + 1 is 0 and the whole
    // line is parsed.
    return static_cast<unsigned>(strtoul(line.c_str() + line.rfind(' ') + 1, nullptr, 16));
}

std::string hex2(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

Lines pit_load_lines(uint16_t count) {
    // 17045 is 0x4295, so the data bytes are 0x95, then 0x42.
    return {out_line(0x43, 0x34), out_line(0x40, count & 0xFF), out_line(0x40, count >> 8)};
}

void load_pit(uint16_t count) {
    // The control byte goes first: it selects channel 0 and makes the next two writes the low and
    // the high byte. A count of 0 means 65536 to the PIT.
    outb(0x43, 0x34);
    outb(0x40, static_cast<uint8_t>(count & 0xFF));
    outb(0x40, static_cast<uint8_t>(count >> 8));
}

size_t count_lines(const Lines& trace, const std::string& line) {
    return count_lines(trace, line, 0, trace.size());
}

size_t count_lines(const Lines& trace, const std::string& line, size_t from, size_t to) {
    size_t n = 0;
    // A comparison adds 1 or 0. An end beyond the trace is cut to its size, and an empty range
    // counts 0.
    for (size_t i = from; i < to && i < trace.size(); ++i) n += trace[i] == line;
    return n;
}

size_t count_prefixed(const Lines& trace, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : trace) n += starts_with(line, prefix);
    return n;
}

}  // namespace trace_tools
