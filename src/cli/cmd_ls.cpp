// `mudlark-cli ls SOURCE [VOLUME] [--mode ...] [--formatted] [--path /A/B] [-r] [--json]`:
// the result tree of a scan. Paths are joined with "/" from below the root item.
#include "cli/cli_common.h"
#include "cli/command.h"
#include "cli/entry_output.h"
#include "results/tree_walk.h"

namespace mudlark::cli {
namespace {

struct LsArgs {
    VolumeArgs volume;
    std::string path = "/";
    bool recursive = false;
    bool json = false;
};
LsArgs lsArgs;

void printEntry(FsReader& reader, NodeId node, const NodeInfo& info, const std::string& path) {
    const std::optional<Condition> condition = listedCondition(reader, node, info);
    if (lsArgs.json)
        printEntryJson(stdout, reader, node, info, path, condition);
    else
        printEntryLine(stdout, info, path, condition);
}

// Path of `node` as the user named it (without a trailing "/").
std::string cleanPath(const std::string& p) {
    std::string out;
    std::size_t pos = 0;
    while (pos < p.size()) {
        while (pos < p.size() && p[pos] == '/') ++pos;
        if (pos >= p.size()) break;
        std::size_t end = std::min(p.find('/', pos), p.size());
        out += "/" + p.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

int runLs() {
    VolumeEntry volume;
    auto reader = scanVolume(lsArgs.volume, volume);
    if (!reader) return exitCode();
    useLargeStdoutBuffer();
    std::vector<NodeId> targets = findPath(*reader, lsArgs.path);
    if (targets.empty()) return fail("no such path in the result tree: " + lsArgs.path);
    const std::string base = cleanPath(lsArgs.path);
    for (NodeId target : targets) {
        NodeInfo ti = reader->info(target);
        if (!ti.isFolder()) {
            printEntry(*reader, target, ti, base);
            continue;
        }
        walkBelow(*reader, target, base, nullptr, [&](const WalkEntry& e) {
            printEntry(*reader, e.node, e.info, e.path);
            return lsArgs.recursive;
        });
    }
    std::fflush(stdout);
    return 0;
}

Registration reg(30, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("ls", "List the files and folders found on a volume");
    addVolumeOptions(cmd, lsArgs.volume);
    addScanOptions(cmd, lsArgs.volume);
    cmd->add_option("--path", lsArgs.path, "Folder (or file) of the result tree to list");
    cmd->add_flag("-r,--recursive", lsArgs.recursive, "List everything below the path");
    cmd->add_flag("--json", lsArgs.json, "One JSON object per entry");
    cmd->callback([] {
        int rc = runLs();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
