// `mudlark-cli about`: version and the read-only promise, in plain text or JSON.
#include "cli/cli_common.h"
#include "cli/command.h"

namespace mudlark::cli {
namespace {
struct AboutArgs {
    bool json = false;
};
AboutArgs aboutArgs;

Registration reg(90, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("about", "Version and build information");
    cmd->add_flag("--json", aboutArgs.json, "JSON output");
    cmd->callback([] {
        if (aboutArgs.json)
            printJson({{"product", "Mudlark"}, {"version", MUDLARK_VERSION}, {"readOnly", true}});
        else
            std::printf("Mudlark %s: disks and images are opened read-only.\n", MUDLARK_VERSION);
    });
});
}  // namespace
}  // namespace mudlark::cli
