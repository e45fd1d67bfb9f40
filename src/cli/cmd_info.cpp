// `mudlark-cli info SOURCE`: what the source is (container, media size, sector size, the
// files it is made of) and what its container records (case data and hashes of an E01, the
// disk type of a VHD or VMDK, the rescue map's coverage).
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "disk/open_source.h"

namespace mudlark::cli {
namespace {

struct InfoArgs {
    std::string source;
    std::string mapfile;
    bool json = false;
};
InfoArgs infoArgs;

void run() {
    const auto& a = infoArgs;
    OpenedSource opened = openSource(a.source, a.mapfile);
    if (!opened.reader) {
        fail("cannot open " + opened.error);
        return;
    }
    const ContainerInfo& info = opened.info;
    if (a.json) {
        nlohmann::json details = nlohmann::json::object();
        for (const auto& [k, v] : info.details) details[k] = v;
        printJson({{"container", info.container},
                   {"mediaSize", info.mediaSize},
                   {"sectorBytes", info.sectorBytes},
                   {"files", info.files},
                   {"details", details}});
        return;
    }
    std::printf("Container:    %s\n", info.container.c_str());
    std::printf("Media size:   %llu bytes\n", static_cast<unsigned long long>(info.mediaSize));
    std::printf("Sector size:  %u bytes\n", info.sectorBytes);
    for (std::size_t i = 0; i < info.files.size(); ++i)
        std::printf("%-13s %s\n", i == 0 ? "Files:" : "", info.files[i].c_str());
    for (const auto& [k, v] : info.details) std::printf("%-13s %s\n", (k + ":").c_str(), v.c_str());
}

Registration reg(80, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("info", "What a source is and what its container records");
    cmd->add_option("SOURCE", infoArgs.source,
                    "Device or disk image (raw, split raw, E01, VHD, VHDX, VMDK, QCOW, QCOW2)")
        ->required();
    cmd->add_option("--mapfile", infoArgs.mapfile, "GNU ddrescue map file of the image");
    cmd->add_flag("--json", infoArgs.json, "JSON output");
    cmd->callback(run);
});

}  // namespace
}  // namespace mudlark::cli
