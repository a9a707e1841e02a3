/*
 * Builds a writable argument vector and passes it to the program's entry inside a simulated run.
 */
#include "tests/support/program.h"

#include "app/entry.h"

namespace program {

Argv::Argv(const std::vector<std::string>& args) : storage{"MEMGAUGE"} {
    storage.insert(storage.end(), args.begin(), args.end());
    // Storage must be complete here, since growing it could move the strings.
    for (std::string& s : storage) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
}

sim::RunOutcome run(const std::vector<std::string>& args, const sim::Config& config) {
    Argv a(args);
    sim::reset(config);
    return sim::run([&] { return memgauge_main(a.argc(), a.argv()); });
}

}  // namespace program
