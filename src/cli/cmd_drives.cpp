// `mudlark-cli drives`: the drive page's two lists, volumes first (last mount point first, as
// the page shows them), then the physical drives in name order.
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "partition/drive_list.h"

namespace mudlark::cli {
namespace {

struct DrivesArgs {
    bool json = false;
    std::string sysRoot = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
};
DrivesArgs drivesArgs;

void run() {
    const auto& a = drivesArgs;
    const auto volumes = listMountedVolumes(a.mountinfo, a.sysRoot);
    const auto drives = listPhysicalDrives(a.sysRoot);
    if (a.json) {
        for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
            printJson({{"type", "volume"},
                       {"rootPath", it->rootPath},
                       {"devicePath", it->devicePath},
                       {"fileSystem", it->fileSystem},
                       {"sizeText", it->sizeText},
                       {"startSector", it->startSector}});
        for (const auto& d : drives)
            printJson({{"type", "drive"},
                       {"number", d.number},
                       {"name", d.name},
                       {"devicePath", d.devicePath},
                       {"sizeBytes", d.sizeBytes}});
        return;
    }
    std::printf("VOLUMES:\n");
    for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
        std::printf("  %-24s %-18s %-8s %s\n", it->rootPath.c_str(), it->devicePath.c_str(),
                    it->fileSystem.c_str(), it->sizeText.c_str());
    std::printf("PHYSICAL DRIVES:\n");
    for (const auto& d : drives)
        std::printf("  %-3d %-18s %-32s %s\n", d.number, d.devicePath.c_str(), d.name.c_str(),
                    volumeSizeText(d.sizeBytes).c_str());
}

Registration reg(10, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("drives", "List physical drives and mounted volumes");
    cmd->add_flag("--json", drivesArgs.json, "One JSON object per line");
    // For tests: a fake sysfs tree and mountinfo file.
    cmd->add_option("--sys-root", drivesArgs.sysRoot)->group("");
    cmd->add_option("--mountinfo", drivesArgs.mountinfo)->group("");
    cmd->callback(run);
});

}  // namespace
}  // namespace mudlark::cli
