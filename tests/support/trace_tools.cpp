#include "tests/support/trace_tools.h"

namespace trace_tools {

Lines filter(const Lines& trace, std::initializer_list<std::string> prefixes) {
    Lines kept;
    for (const std::string& line : trace)
        for (const std::string& prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                kept.push_back(line);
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
        at = size_t(i) + 1;
    }
    return true;
}

std::string text(const Lines& trace) {
    std::string joined;
    for (const std::string& line : trace) joined += line + "\n";
    return joined;
}

}  // namespace trace_tools
