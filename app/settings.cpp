// The run's settings and the record that carries a run to the report.
// Fixed initial values only: the command line is their one writer.
#include "app/settings.h"

extern "C" {

double cpu_mhz = 66.67;
int32_t test_mode = 0x13;
uint8_t measure_enabled = 1;

// Static storage, so every field (the frame counts included) starts at zero.
RunResultsRecord RunResults;

}
