// mudlark-cli: the recovery engine for scripts and headless use.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "cli/command.h"

int main(int argc, char** argv) {
    CLI::App app{"Mudlark data recovery (command line). Disks and images are only ever read.",
                 "mudlark-cli"};
    app.set_version_flag("--version", std::string("mudlark-cli ") + MUDLARK_VERSION);
    app.require_subcommand(1);
    auto& reg = mudlark::cli::registry();
    std::stable_sort(reg.begin(), reg.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, setup] : reg) setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return mudlark::cli::exitCode();
}
