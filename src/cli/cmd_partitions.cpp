// `mudlark-cli partitions SOURCE`: the partition page's list after a table scan (MBR, or GPT
// with --gpt) or a sector sweep (--sweep), in the order the page shows the rows.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "partition/partition.h"
#include "partition/volume_list.h"

namespace mudlark::cli {
namespace {

struct PartitionsArgs {
    std::string source;
    std::string mapfile;
    bool gpt = false;
    bool sweep = false;
    bool noSkip = false;
    std::int64_t startSector = 0;
    std::int64_t endSector = 0;
    bool json = false;
};
PartitionsArgs partArgs;

// Ctrl-C during a sweep stops it like the page's Stop: the rows found so far are printed.
std::atomic<bool>* interruptFlag = nullptr;
extern "C" void onSweepInterrupt(int) {
    if (interruptFlag) interruptFlag->store(true);
}

// The progress bar, plus each volume the sweep finds going into the list as it is found.
class SweepProgress : public TerminalProgress {
  public:
    explicit SweepProgress(VolumeList& list) : list_(list) {}
    void volumeFound(const VolumeEntry& e) override { list_.addSweepHit(e); }

  private:
    VolumeList& list_;
};

void printRows(const VolumeList& list, bool json) {
    if (!json)
        std::printf("%-8s %-24s %-14s %s\n", kVolumeColumns[0], kVolumeColumns[1],
                    kVolumeColumns[2], kVolumeColumns[3]);
    for (std::size_t i = 0; i < list.rows().size(); ++i) {
        const auto& c = list.rows()[i].cells;
        const VolumeEntry& e = list.rowEntry(i);
        if (json) {
            nlohmann::json j = {{"volume", c[0]},
                                {"fileSystem", c[1]},
                                {"sizeText", c[2]},
                                {"startSector", e.startSector}};
            if (e.fromBackup) j["fromBackup"] = true;
            printJson(j);
        } else {
            std::printf("%-8s %-24s %-14s %s%s\n", c[0].c_str(), c[1].c_str(), c[2].c_str(),
                        c[3].c_str(), e.fromBackup ? "  (found from its backup boot sector)" : "");
        }
    }
}

void run() {
    const auto& a = partArgs;
    readWriteInterface* source = openSourceOrFail(a.source, a.mapfile);
    if (!source) return;
    Partition finder;
    VolumeList list;
    int rc = 0;
    bool failed = false;
    bool interrupted = false;
    if (a.sweep) {
        finder.skipFoundVolumes = !a.noSkip;
        finder.customStartSector = a.startSector;
        finder.customEndSector = a.endSector;
        list.clear(VolumeList::Mode::Sweep);
        SweepProgress progress(list);
        ScanControl control;
        finder.observer = &progress;
        finder.control = &control;
        interruptFlag = &control.stopRequested;
        std::signal(SIGINT, onSweepInterrupt);
        std::signal(SIGTERM, onSweepInterrupt);
        rc = finder.sweepSectors(*source);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        interruptFlag = nullptr;
        progress.finish();
        failed = rc != 1;
        interrupted = control.stopping();
    } else {
        std::vector<VolumeEntry> found;
        finder.gptFormat = a.gpt;
        finder.entries = &found;
        rc = finder.readPartitionTables(*source);
        list.showTableResult(std::move(found));
        failed = rc != 0;
    }
    printRows(list, a.json);
    if (!failed && list.rows().empty())
        std::fprintf(stderr, "%s\n",
                     a.sweep                                      ? "no volume found"
                     : finder.statusText() == kStatusNothingFound ? kStatusNothingFound
                                                                  : "no partition found");
    if (failed)
        fail("read error at byte " + std::to_string(finder.failedAtByte()) +
             ": the scan ended early; the list above is incomplete");
    else if (interrupted)
        fail("interrupted: the sweep stopped at the list above", 2);
}

Registration reg(20, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("partitions", "List the volumes on a disk or disk image");
    cmd->add_option("SOURCE", partArgs.source,
                    "Device or disk image (raw, split raw, E01, VHD, VHDX, VMDK, QCOW, QCOW2)")
        ->required();
    cmd->add_option("--mapfile", partArgs.mapfile,
                    "GNU ddrescue map file of the image: bytes not rescued are read errors");
    cmd->add_flag("--gpt", partArgs.gpt, "Read the GPT instead of the MBR");
    auto* sweep = cmd->add_flag("--sweep", partArgs.sweep,
                                "Sweep every sector for boot sectors of lost volumes");
    cmd->add_flag("--no-skip", partArgs.noSkip,
                  "Sweep: do not jump over the sectors of a volume once it is found")
        ->needs(sweep);
    cmd->add_option("--start-sector", partArgs.startSector, "Sweep: first sector")
        ->check(CLI::NonNegativeNumber)
        ->needs(sweep);
    cmd->add_option("--end-sector", partArgs.endSector, "Sweep: last sector (0 = to the end)")
        ->check(CLI::NonNegativeNumber)
        ->needs(sweep);
    cmd->add_flag("--json", partArgs.json, "One JSON object per line");
    cmd->callback(run);
});

}  // namespace
}  // namespace mudlark::cli
