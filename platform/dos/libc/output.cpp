// Standard output: a buffer in front of the runtime's writer, in text mode
// (LF written as CR LF, as DOS C runtimes do). Every printf-family call ends
// with a flush, so output is never held back behind a video-mode change or
// a crash; within a call the buffer batches the DOS writes.
//
// A write the writer takes only in part (a full disk, a device that failed)
// is remembered, and nothing more is written after it: what reached the
// file is then a clean beginning of the output, never one with a hole, and
// the exit can tell the user (libc_stdout_intact).
#include "mg_format.h"
#include "mg_libc.h"

namespace {
enum { OUT_BUFFER = 512 };
char out_buffer[OUT_BUFFER];
size_t out_count = 0;
size_t (*write_hook)(const char* data, size_t size) = nullptr;
bool out_short = false;
}  // namespace

extern "C" void libc_stdout_open(size_t (*writer)(const char* data, size_t size)) {
  out_count = 0;
  out_short = false;
  write_hook = writer;
}

extern "C" void libc_flush(void) {
  if (out_count == 0) return;
  size_t n = out_count;
  out_count = 0;
  if (write_hook == nullptr || out_short) return;
  if (write_hook(out_buffer, n) < n) out_short = true;
}

extern "C" int libc_stdout_intact(void) {
  libc_flush();
  return out_short ? 0 : 1;
}

extern "C" void mg_stdout_write(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Room for a CR LF pair, so the pair is never split across writes.
    if (out_count + 2 > OUT_BUFFER) libc_flush();
    if (data[i] == '\n') out_buffer[out_count++] = '\r';
    out_buffer[out_count++] = data[i];
  }
}

extern "C" int mg_vprintf(const char* format, va_list args) {
  int n = mg::format(nullptr, 0, format, args);
  libc_flush();
  return n;
}

extern "C" int mg_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = mg_vprintf(format, args);
  va_end(args);
  return n;
}

extern "C" int mg_putchar(int c) {
  char ch = static_cast<char>(c);
  mg_stdout_write(&ch, 1);
  libc_flush();
  return static_cast<unsigned char>(ch);
}

extern "C" int mg_puts(const char* text) {
  mg_stdout_write(text, mg_strlen(text));
  mg_stdout_write("\n", 1);
  libc_flush();
  return 1;
}
