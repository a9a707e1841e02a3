// Small helpers for checking the simulated PC's trace in tests.
// A trace is the list of lines of sim::trace() or sim::RunOutcome::trace,
// e.g. "out 0x43 0x34", "in 0x3da 0x08", "irq 0", "exit 1".
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace trace_tools {

using Lines = std::vector<std::string>;

// The lines that begin with one of `prefixes`, in their order
// (e.g. filter(t, {"out ", "outw "}) keeps the port writes).
Lines filter(const Lines& trace, std::initializer_list<std::string> prefixes);

// The trace without the polls of input status 1 ("in 0x3da ..."), whose
// number depends on where in the frame a wait begins.
Lines without_status_polls(const Lines& trace);

// Runs of identical consecutive lines folded into "<line> x<count>", as in
// the trace file.
Lines fold(const Lines& trace);

// Index of the first line equal to `line` at or after `from`, or -1.
long find(const Lines& trace, const std::string& line, size_t from = 0);

// True when the lines of `expected` occur in `trace` in this order; other
// lines may lie between them.
bool contains_in_order(const Lines& trace, const Lines& expected);

// True when `line` begins with `prefix`.
bool starts_with(const std::string& line, const std::string& prefix);

// Index of the first line that begins with `prefix`, at or after `from`, or
// -1; and of the last such line.
long find_prefix(const Lines& trace, const std::string& prefix, size_t from = 0);
long rfind_prefix(const Lines& trace, const std::string& prefix);

// How many lines equal `line`: in the whole trace, or among the lines with
// an index in [from, to).
size_t count_lines(const Lines& trace, const std::string& line);
size_t count_lines(const Lines& trace, const std::string& line, size_t from, size_t to);

// How many lines begin with `prefix`.
size_t count_prefixed(const Lines& trace, const std::string& prefix);

// The lines the simulated PC writes for a byte write to `port`, for a
// protected-mode vector set, and for loading PIT channel 0 with `count`.
std::string out_line(unsigned port, unsigned value);
std::string outw_line(unsigned port, unsigned value);
std::string set_vector_line(unsigned vector, unsigned selector, unsigned offset);
Lines pit_load_lines(uint16_t count);

// The vector set that installs the program's interrupt `entry` on `vector`,
// and the one that gives `vector` back the handler it held at reset.
std::string entry_vector_line(unsigned vector, void (*entry)(void));
std::string initial_vector_line(unsigned vector);

// The trace without the interrupt handlers' runs: each "irq N" line and the
// lines after it up to and including its end of interrupt ("out 0x20 0x20").
Lines without_handlers(const Lines& trace);

// The value at the end of a port line ("in 0x3da 0x08" gives 8).
unsigned line_value(const std::string& line);

// A value as the trace writes it: "0x%02x" and "0x%04x".
std::string hex2(unsigned value);
std::string hex4(unsigned value);

// Loads PIT channel 0 with `count` (mode 2, low byte then high byte) through
// the ports, as a program does; the trace gets pit_load_lines(count).
void load_pit(uint16_t count);

// The lines joined by newlines, for failure messages.
std::string text(const Lines& trace);

}  // namespace trace_tools
