// `mudlark-cli candidates SOURCE [VOLUME] [--max N] [--json]`: the places a damaged volume's
// advanced scan can start from (MFT copies, FAT16/FAT32 tables, exFAT heaps), one row each.
// The sector printed is what --mft-sector, --fat-sector or --heap-sector take.
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "fs/candidate_search.h"

namespace mudlark::cli {
namespace {

struct CandidatesArgs {
    VolumeArgs volume;
    std::int64_t maxCount = 3;
    bool json = false;
};
CandidatesArgs candArgs;

int runCandidates() {
    VolumeEntry volume;
    if (!openVolume(candArgs.volume, volume)) return exitCode() ? exitCode() : 1;
    VolumeView view(currentSource(), std::uint64_t(volume.startSector) * 512);
    CandidateSearch what = candidateSearchFor(volume.fileSystem);
    what.maxCount = candArgs.maxCount;
    TerminalProgress progress;
    view.setErrorTarget(&progress);
    ScanControl control;
    std::vector<Candidate> found = searchCandidates(view, what, progress, control);
    progress.finish();
    for (const Candidate& c : found) {
        if (candArgs.json) {
            printJson({{"kind", candidateKindName(c.kind)},
                       {"label", c.label},
                       {"sector", c.sector},
                       {"sectorsPerCluster", c.sectorsPerCluster}});
        } else {
            std::string spc;
            for (int v : c.sectorsPerCluster) spc += (spc.empty() ? "" : ",") + std::to_string(v);
            std::printf("%-6s %-22s %14llu  %s\n", candidateKindName(c.kind), c.label.c_str(),
                        static_cast<unsigned long long>(c.sector), spc.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}

Registration reg(55, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("candidates",
                                   "MFT copies, FAT tables, exFAT heaps for the advanced modes");
    addVolumeOptions(cmd, candArgs.volume);
    cmd->add_option("--max", candArgs.maxCount, "Candidates wanted of each kind (default 3)");
    cmd->add_flag("--json", candArgs.json, "One JSON object per candidate");
    cmd->callback([] {
        int rc = runCandidates();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
