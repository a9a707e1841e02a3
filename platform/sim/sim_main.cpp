// The simulated PC's start: sets the PC up from the MEMGAUGE_SIM_*
// environment variables (card profile, keyboard input, trace file, and the
// clock: MEMGAUGE_SIM_CLOCK=real measures in host time), then runs the
// program linked with it (memgauge-sim: the benchmark).
#include <stdio.h>

#include <string>

#include "platform/sim/sim.h"
#include "vorn/pc/pc.h"

int main(int argc, char** argv) {
    sim::Config config;
    std::string error;
    if (!sim::config_from_env(&config, &error)) {
        fprintf(stderr, "memgauge-sim: %s\n", error.c_str());
        return 2;
    }
    sim::reset(config);
    process_exit(program_main(argc, argv));
}
