// The result report: one section for the read workload, one for the write
// workload, each derived from its frame count at 70 frames per second.
#include "app/report.h"
#include "app/decimal.h"
#include "app/settings.h"
#include "vorn/pc/libc.h"

namespace {

struct SectionTexts {
    const char* first_line;
    const char* block_line;
    const char* clocks_line;
};

const SectionTexts read_texts = {
    "1024 x 4096 doublewords = 16 megabytes were read from %s memory\n\n",
    "Frames per 16 kilobytes : %8.2f\n",
    "CPU clocks per read     : %8.2f\n\n",
};

const SectionTexts write_texts = {
    "1024 x 16384 doublewords = 64 megabytes were written to %s memory\n\n",
    "Frames per 64 kilobytes : %8.2f\n",
    "CPU clocks per write    : %8.2f\n\n",
};

// Returns what the last output call returned, or 0 when nothing is printed.
int print_section(double frames, double workload_bytes, double doubleword_factor,
                  const SectionTexts& texts) {
    if (is_zero_double(frames)) return 0;

    // Stored as a double before use, so that an x87 build rounds the seconds
    // the same way as any other.
    volatile double stored_seconds = frames / 70.0;
    double seconds = stored_seconds;

    double megabytes_per_second = workload_bytes / ((seconds * 1024.0) * 1024.0);
    double kilobytes_per_frame = workload_bytes / (frames * 1024.0);
    double frames_per_block = frames * 0.0009765625;
    double clocks_per_doubleword = ((cpu_mhz * 1000000.0) * seconds) * doubleword_factor;

    int result = printf(texts.first_line, RunResults.memory_name);
    result = printf("Timing results: %0.0f frames, %0.2f seconds\n\n", frames, seconds);
    if (RunResults.short_output) return result;

    printf("Megabytes per second    : %8.2f\n", megabytes_per_second);
    printf("Kilobytes per frame     : %8.2f\n", kilobytes_per_frame);
    printf(texts.block_line, frames_per_block);
    return printf(texts.clocks_line, clocks_per_doubleword);
}

}  // namespace

extern "C" {

int print_read_report(void) {
    // 16 MB read as 1024 x 4096 doublewords.
    return print_section(RunResults.read_frames, 16777216.0, 1.0 / 4194304.0, read_texts);
}

int print_write_report(void) {
    // 64 MB written as 1024 x 16384 doublewords.
    return print_section(RunResults.write_frames, 67108864.0, 1.0 / 16777216.0, write_texts);
}

}
