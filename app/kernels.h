// The four transfer kernels.
#pragma once

extern "C" {
void write_main_memory(void);
void read_main_memory(void);
void write_video_memory(void);
void read_video_memory(void);
}
