// `mudlark-cli carve SOURCE [VOLUME | --start-sector S --size-mib N] --out DIR
//  [--signatures FILE] [--no-default] [--types jpg,png] [--any-offset] [--free-space] [--json]`:
// carves files by their signatures and saves each one as it is found into DIR/<category>/,
// printing a row per file and a summary. Ctrl-C stops the scan and keeps what was saved.
// Exit 0 when every file was written, 2 when a write failed or the scan was stopped.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/carve_region.h"
#include "cli/cli_common.h"
#include "cli/command.h"
#include "fs/common/text.h"
#include "raw/carve_results.h"
#include "raw/carver.h"
#include "results/save_walk.h"

namespace mudlark::cli {
namespace {

struct CarveArgs {
    VolumeArgs volume;
    std::string out;
    bool allowSameDevice = false;
    std::string signatures;
    bool noDefault = false;
    std::string types;
    bool anyOffset = false;
    bool freeSpace = false;
    bool json = false;
};
CarveArgs carveArgs;

std::atomic<bool>* interruptFlag = nullptr;
extern "C" void onCarveInterrupt(int) {
    if (interruptFlag) interruptFlag->store(true);
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (!item.empty() && item[0] == '.') item.erase(0, 1);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

int runCarve() {
    namespace fs = std::filesystem;
    const CarveArgs& a = carveArgs;

    SignatureSet set;
    if (!a.noDefault) set.loadDefaultDefinitions(defaultDefinitionPath());
    if (!a.signatures.empty() && !set.loadDefinitionFile(a.signatures)) return 1;
    if (!a.types.empty()) {
        const auto unknown = set.keepTypes(splitList(a.types));
        for (const auto& t : unknown)
            return fail("no definition for the type \"" + t + "\" (see `mudlark-cli signatures`)");
    }
    if (set.empty()) return fail("no signature definitions loaded");

    if (!checkOutputFolder(a.volume.source, a.out, a.allowSameDevice)) return exitCode();

    CarveRegion region;
    std::string why;
    if (!resolveCarveRegion(a.volume, a.freeSpace, region, why)) return why.empty() ? 1 : fail(why);

    std::error_code ec;
    fs::create_directories(a.out, ec);
    if (!fs::is_directory(a.out, ec)) return fail("cannot use the output folder " + a.out);

    const VolumeView view(currentSource(), region.start, region.size);
    const RegionRead read = viewRegionReader(view);
    CarveResults results(read);
    TerminalProgress progress;
    ScanControl control;
    interruptFlag = &control.stopRequested;
    std::signal(SIGINT, onCarveInterrupt);
    std::signal(SIGTERM, onCarveInterrupt);

    ScanControl saveControl;  // a stop ends the scan; the file being saved is finished
    SaveWalk walk(results, nullObserver(), saveControl);
    std::map<std::string, fs::path> folders;
    std::uint64_t whole = 0;
    myJpg engine(set.definitions());
    engine.onFound = [&](const CarvedFile& f) {
        const NodeId node = results.add(f);
        auto it = folders.find(f.category);
        if (it == folders.end()) {
            auto made = walk.makeFolder(f.category.empty() ? "Other" : f.category, a.out);
            it = folders.emplace(f.category, made ? *made : fs::path(a.out)).first;
        }
        if (f.whole) ++whole;
        walk.onFile = [&](const SavedFile& s) {
            const std::string saved = fs::relative(s.output, a.out, ec).string();
            if (a.json) {
                nlohmann::json j{{"category", f.category}, {"name", f.name},
                                 {"type", f.extension},    {"start", f.start},
                                 {"length", f.length},     {"whole", f.whole},
                                 {"saved", saved}};
                if (s.result.status == SaveResult::Status::Failed) j["error"] = s.result.reason;
                printJson(j);
            } else {
                progress.finish();
                std::printf("%14lld %12lld  %-4s %s%s\n", static_cast<long long>(f.start),
                            static_cast<long long>(f.length), f.extension.c_str(), saved.c_str(),
                            f.whole ? "" : "  (end not found)");
                if (s.result.status == SaveResult::Status::Failed)
                    std::fprintf(stderr, "failed: %s: %s\n", saved.c_str(),
                                 s.result.reason.c_str());
            }
            std::fflush(stdout);
        };
        walk.saveSingleFile(node, it->second);
    };
    CarveOptions opts;
    opts.anyOffset = a.anyOffset;
    opts.ranges = region.ranges;
    const CarveStats stats = engine.carve(read, region.size, opts, progress, control);
    progress.finish();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interruptFlag = nullptr;

    const SaveSummary& s = walk.summary();
    if (a.json) {
        auto failures = nlohmann::json::array();
        for (const auto& p : s.failures)
            failures.push_back({{"path", p.path}, {"reason", p.reason}});
        printJson({{"summary", true},
                   {"filesFound", stats.filesFound},
                   {"whole", whole},
                   {"filesWritten", s.filesWritten},
                   {"bytes", s.bytesWritten},
                   {"renamed", s.renamed},
                   {"failures", failures},
                   {"bytesScanned", stats.bytesScanned},
                   {"stopped", stats.stopped}});
    } else {
        std::printf("files found: %llu (%llu with their end found)\n",
                    static_cast<unsigned long long>(stats.filesFound),
                    static_cast<unsigned long long>(whole));
        std::printf("files written: %llu\n", static_cast<unsigned long long>(s.filesWritten));
        std::printf("bytes: %llu\n", static_cast<unsigned long long>(s.bytesWritten));
        std::printf("failures: %zu\n", s.failures.size());
        for (const auto& p : s.failures)
            std::printf("  failed: %s: %s\n", p.path.c_str(), p.reason.c_str());
        if (s.renamed)
            std::printf("renamed to keep both: %llu\n", static_cast<unsigned long long>(s.renamed));
        if (stats.stopped) std::printf("stopped before the end; the files above are kept\n");
    }
    std::fflush(stdout);
    return (!s.failures.empty() || stats.stopped) ? 2 : 0;
}

Registration reg(60, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("carve", "Carve files by their signatures and save them");
    addVolumeOptions(cmd, carveArgs.volume);
    cmd->add_option("--out", carveArgs.out, "Output folder (created when missing)")->required();
    cmd->add_flag("--allow-same-device", carveArgs.allowSameDevice,
                  "Write even when the output folder lies on the source");
    cmd->add_option("--signatures", carveArgs.signatures, "A definition file to load as well");
    cmd->add_flag("--no-default", carveArgs.noDefault, "Do not load the default definitions");
    cmd->add_option("--types", carveArgs.types, "Only these extensions, e.g. jpg,png,pdf");
    cmd->add_flag("--any-offset", carveArgs.anyOffset,
                  "Find headers at any byte, not only at sector starts");
    cmd->add_flag("--free-space", carveArgs.freeSpace,
                  "With a volume: carve only what its file system marks free");
    cmd->add_flag("--json", carveArgs.json, "One JSON object per file, then the summary");
    cmd->callback([] {
        int rc = runCarve();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
