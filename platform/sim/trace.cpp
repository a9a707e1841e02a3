// The trace: the lines kept in memory, the trace file that folds runs of
// identical lines, and the lines that deliveries from the timer signal park
// until the main flow next touches the trace.
#include "platform/sim/sim_internal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace sim {

void TraceFile::open_fresh() {
    if (path.empty() || broken) return;
    fp = fopen(path.c_str(), "w");
    if (!fp) {
        fprintf(stderr, "simulated PC: cannot write trace file %s: %s\n", path.c_str(),
                strerror(errno));
        broken = true;
    }
}
void TraceFile::emit_pending() {
    if (!fp || count == 0) return;
    if (count == 1)
        fprintf(fp, "%s\n", last.c_str());
    else
        fprintf(fp, "%s x%llu\n", last.c_str(), (unsigned long long)count);
    count = 0;
}
void TraceFile::line(const std::string& text) {
    if (!fp) return;
    if (count && text == last) {
        ++count;
        return;
    }
    emit_pending();
    last = text;
    count = 1;
}
void TraceFile::finish() {
    if (!fp) return;
    emit_pending();
    fclose(fp);
    fp = nullptr;
}
void TraceFile::abandon() {
    if (fp) fclose(fp);
    fp = nullptr;
    count = 0;
    path.clear();
}

// Moves the lines that signal deliveries left into the trace, in order:
// nothing else was traced while they were written.
void flush_async_trace() {
    if (!machine.trace.async_used && !machine.trace.async_lost) return;
    size_t start = 0;
    for (size_t i = 0; i < machine.trace.async_used; ++i)
        if (host.async_trace[i] == '\n') {
            machine.trace.lines.emplace_back(host.async_trace + start, i - start);
            machine.trace.file.line(machine.trace.lines.back());
            start = i + 1;
        }
    if (machine.trace.async_lost) {
        machine.trace.lines.emplace_back("(trace truncated)");
        machine.trace.file.line(machine.trace.lines.back());
    }
    machine.trace.async_used = 0;
    machine.trace.async_lost = false;
}

namespace {
// On the signal path (host.async) a line goes into fixed buffers only: nothing
// is allocated and no stdio stream is written. (tracef's vsnprintf formats
// into a buffer on the stack and touches no stream.)
void add_line(const char* text, size_t length) {
    if (host.in_child && host.shared) {
        size_t n = length + 1;
        if (host.shared->trace_bytes + n <= host.run_trace_capacity) {
            memcpy(host.shared_trace + host.shared->trace_bytes, text, length);
            host.shared_trace[host.shared->trace_bytes + length] = '\n';
            host.shared->trace_bytes += n;
        } else {
            host.shared->trace_truncated = 1;
        }
    }
    if (host.async) {
        if (host.async_trace && machine.trace.async_used + length + 1 <= kAsyncTraceBytes) {
            memcpy(host.async_trace + machine.trace.async_used, text, length);
            host.async_trace[machine.trace.async_used + length] = '\n';
            machine.trace.async_used += length + 1;
        } else {
            machine.trace.async_lost = true;
        }
        return;
    }
    flush_async_trace();
    machine.trace.lines.emplace_back(text, length);
    machine.trace.file.line(machine.trace.lines.back());
}
}  // namespace

void tracef(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (size_t(n) >= sizeof buffer) n = int(sizeof buffer - 1);
    add_line(buffer, size_t(n));
}

const std::vector<std::string>& trace() {
    Busy busy;
    ensure_ready();
    // From an entry that the timer signal runs the lines stay parked (no
    // allocation there); the main flow sees them at its next look.
    if (!host.async) flush_async_trace();
    return machine.trace.lines;
}
void trace_clear() {
    Busy busy;
    ensure_ready();
    if (host.async) return;
    machine.trace.async_used = 0;
    machine.trace.async_lost = false;
    machine.trace.lines.clear();
}
void trace_file_finish() {
    Busy busy;
    if (host.ready && !host.async) flush_async_trace();
    machine.trace.file.finish();
}

}  // namespace sim
