// The measurement run.
#pragma once

extern "C" {
void set_test_mode(void);
void run_measurement(void);
}
