// Running the whole program on the simulated PC from a test.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace program {

// The argument texts as the runtime passes them: the program's name first,
// then the arguments, then a null.
struct Argv {
    explicit Argv(const std::vector<std::string>& args);
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// A fresh simulated PC with `config`, then the entry with `args`, in a
// forked child (sim::run).
sim::RunOutcome run(const std::vector<std::string>& args, const sim::Config& config = sim::Config());

}  // namespace program
