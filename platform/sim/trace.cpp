// The trace: the lines kept in memory, the trace file that folds runs of
// identical lines, and the lines that deliveries from the timer signal park
// until the main flow next touches the trace.
#include "platform/sim/sim_internal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace sim {

TraceFile g_file;
char* g_async_trace = nullptr;
size_t g_async_used = 0;
bool g_async_lost = false;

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
    if (!g_async_used && !g_async_lost) return;
    size_t start = 0;
    for (size_t i = 0; i < g_async_used; ++i)
        if (g_async_trace[i] == '\n') {
            S.trace.emplace_back(g_async_trace + start, i - start);
            g_file.line(S.trace.back());
            start = i + 1;
        }
    if (g_async_lost) {
        S.trace.emplace_back("(trace truncated)");
        g_file.line(S.trace.back());
    }
    g_async_used = 0;
    g_async_lost = false;
}

namespace {
// On the signal path (g_async) a line goes into fixed buffers only: nothing
// is allocated and no stdio stream is written. (tracef's vsnprintf formats
// into a buffer on the stack and touches no stream.)
void add_line(const char* text, size_t length) {
    if (g_in_child && g_shared) {
        size_t n = length + 1;
        if (g_shared->trace_bytes + n <= g_run_trace_capacity) {
            memcpy(g_shared_trace + g_shared->trace_bytes, text, length);
            g_shared_trace[g_shared->trace_bytes + length] = '\n';
            g_shared->trace_bytes += n;
        } else {
            g_shared->trace_truncated = 1;
        }
    }
    if (g_async) {
        if (g_async_trace && g_async_used + length + 1 <= kAsyncTraceBytes) {
            memcpy(g_async_trace + g_async_used, text, length);
            g_async_trace[g_async_used + length] = '\n';
            g_async_used += length + 1;
        } else {
            g_async_lost = true;
        }
        return;
    }
    flush_async_trace();
    S.trace.emplace_back(text, length);
    g_file.line(S.trace.back());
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
    if (!g_async) flush_async_trace();
    return S.trace;
}
void trace_clear() {
    Busy busy;
    ensure_ready();
    if (g_async) return;
    g_async_used = 0;
    g_async_lost = false;
    S.trace.clear();
}
void trace_file_finish() {
    Busy busy;
    if (g_ready && !g_async) flush_async_trace();
    g_file.finish();
}

}  // namespace sim
