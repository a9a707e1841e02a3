// The two sections of the result report.
#pragma once

extern "C" {
int print_read_report(void);
int print_write_report(void);
}
