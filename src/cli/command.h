// mudlark-cli's commands register themselves here: each command file adds its subcommand to
// the app in a static Registration, so commands live in their own files.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace mudlark::cli {

// Sets up a subcommand on `app`. The callback given to the subcommand stores its exit code
// with setExitCode().
using CommandSetup = std::function<void(CLI::App& app)>;

struct Registration {
    Registration(int order, CommandSetup setup);
};

// All registered commands in their order (drives, partitions, ls, recover, search, carve).
std::vector<std::pair<int, CommandSetup>>& registry();

void setExitCode(int code);
int exitCode();

}  // namespace mudlark::cli
