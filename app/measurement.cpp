// The measurement run: the display mode under test, then the write phase and
// the read phase, each timed by the stopwatch, then text mode again.
#include <stdint.h>
#include "app/measurement.h"
#include "app/kernels.h"
#include "app/settings.h"
#include "app/stopwatch.h"
#include "vorn/display/screen.h"
#include "vorn/display/vesa.h"
#include "vorn/services/services.h"

extern "C" {

// The mode is set even when main memory is measured, so a refused VESA mode
// ends the run with -m too; no stopwatch has started by then.
void set_test_mode(void) {
    if (test_mode == 0x13) {
        set_mode_13h();
    } else if (!vesa_set_mode(static_cast<uint16_t>(test_mode))) {
        error_exit("\nVESA mode not supported\n");
    }
}

// Between each start and its stop only the memory test and the kernel run;
// the counts are unsigned 32-bit and are converted outside the timed spans.
void run_measurement(void) {
    set_test_mode();

    if (!stopwatch_start()) error_exit(no_retrace_message);
    if (RunResults.main_memory) {
        write_main_memory();
    } else {
        write_video_memory();
    }
    uint32_t write_ticks = stopwatch_stop();
    RunResults.write_frames = static_cast<double>(write_ticks);

    if (!stopwatch_start()) error_exit(no_retrace_message);
    if (RunResults.main_memory) {
        read_main_memory();
    } else {
        read_video_memory();
    }
    uint32_t read_ticks = stopwatch_stop();
    RunResults.read_frames = static_cast<double>(read_ticks);

    set_text_mode();
}

}
