// memgauge-sim: MEMGAUGE on the simulated PC. The card profile, keyboard
// input, trace file and clock (MEMGAUGE_SIM_CLOCK=real measures in host
// time) come from MEMGAUGE_SIM_* environment variables.
#include <stdio.h>

#include <string>

#include "app/entry.h"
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
    process_exit(memgauge_main(argc, argv));
}
