// `mudlark-cli recover SOURCE [VOLUME] [--mode ...] --out DIR [PATH ...]`: saves the named
// paths of the result tree (default: everything below the root) as the wizard's Save does,
// then prints a summary. Exit 0 when everything was written whole, 2 when a file failed or
// was damaged.
#include <atomic>
#include <csignal>
#include <filesystem>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "results/save_walk.h"
#include "results/tree_walk.h"

namespace mudlark::cli {
namespace {

struct RecoverArgs {
    VolumeArgs volume;
    std::string out;
    bool allowSameDevice = false;
    std::vector<std::string> paths;
    bool json = false;
};
RecoverArgs recoverArgs;

// Ctrl-C ends the walk after the file being written, so that no partial file stays.
std::atomic<bool>* interruptFlag = nullptr;
extern "C" void onInterrupt(int) {
    if (interruptFlag) interruptFlag->store(true);
}

const char* statusName(SaveResult::Status s) {
    switch (s) {
        case SaveResult::Status::Ok:
            return "ok";
        case SaveResult::Status::Damaged:
            return "damaged";
        case SaveResult::Status::Failed:
            return "failed";
        case SaveResult::Status::Skipped:
            return "skipped";
    }
    return "?";
}

nlohmann::json problemsJson(const std::vector<SaveProblem>& list) {
    auto a = nlohmann::json::array();
    for (const auto& p : list) a.push_back({{"path", p.path}, {"reason", p.reason}});
    return a;
}

void printSummary(const SaveSummary& s) {
    if (recoverArgs.json) {
        printJson({{"summary", true},
                   {"filesWritten", s.filesWritten},
                   {"bytes", s.bytesWritten},
                   {"foldersCreated", s.foldersCreated},
                   {"skipped", s.skipped},
                   {"renamed", s.renamed},
                   {"failures", problemsJson(s.failures)},
                   {"damaged", problemsJson(s.damaged)},
                   {"stopped", s.stopped},
                   {"creationTimesRestored", false}});
        return;
    }
    std::printf("files written: %llu\n", static_cast<unsigned long long>(s.filesWritten));
    std::printf("bytes: %llu\n", static_cast<unsigned long long>(s.bytesWritten));
    std::printf("failures: %zu\n", s.failures.size());
    for (const auto& p : s.failures)
        std::printf("  failed: %s: %s\n", p.path.c_str(), p.reason.c_str());
    std::printf("damaged: %zu\n", s.damaged.size());
    for (const auto& p : s.damaged)
        std::printf("  damaged: %s: %s\n", p.path.c_str(), p.reason.c_str());
    if (s.skipped) std::printf("skipped: %llu\n", static_cast<unsigned long long>(s.skipped));
    if (s.renamed)
        std::printf("renamed to keep both: %llu\n", static_cast<unsigned long long>(s.renamed));
    if (s.stopped) std::printf("stopped before the end\n");
    std::printf(
        "note: access and modification times were restored; Linux cannot set a creation "
        "time.\n");
}

int runRecover() {
    namespace fs = std::filesystem;
    if (!checkOutputFolder(recoverArgs.volume.source, recoverArgs.out, recoverArgs.allowSameDevice))
        return exitCode();
    VolumeEntry volume;
    auto reader = scanVolume(recoverArgs.volume, volume);
    if (!reader) return exitCode();
    std::error_code ec;
    fs::create_directories(recoverArgs.out, ec);
    if (!fs::is_directory(recoverArgs.out, ec))
        return fail("cannot use the output folder " + recoverArgs.out);

    TerminalProgress progress;
    ScanControl control;
    interruptFlag = &control.stopRequested;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    SaveWalk walk(*reader, progress, control);
    if (recoverArgs.json) {
        walk.onFile = [](const SavedFile& f) {
            nlohmann::json j{{"path", f.output.string()},
                             {"status", statusName(f.result.status)},
                             {"bytes", f.result.bytesWritten}};
            if (!f.result.reason.empty()) j["reason"] = f.result.reason;
            printJson(j);
        };
    }
    std::vector<std::string> missing;
    std::vector<std::string> paths = recoverArgs.paths;
    if (paths.empty()) paths.push_back("/");
    auto stopped = [&] { return control.stopping() || walk.summary().stopped; };
    for (const std::string& p : paths) {
        if (stopped()) break;
        std::vector<NodeId> nodes = findPath(*reader, p);
        if (nodes.empty()) missing.push_back(p);
        for (NodeId n : nodes) {
            if (stopped()) break;
            if (reader->info(n).isFolder())
                walk.saveFolder(n, recoverArgs.out);
            else
                walk.saveSingleFile(n, recoverArgs.out);
        }
    }
    progress.finish();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interruptFlag = nullptr;
    printSummary(walk.summary());
    std::fflush(stdout);
    for (const auto& m : missing) fail("no such path in the result tree: " + m, 2);
    if (!missing.empty() || !walk.summary().clean() || walk.summary().stopped) return 2;
    return 0;
}

Registration reg(40, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("recover", "Save found files into a folder");
    addVolumeOptions(cmd, recoverArgs.volume);
    addScanOptions(cmd, recoverArgs.volume);
    cmd->add_option("--out", recoverArgs.out, "Output folder (created when missing)")->required();
    cmd->add_flag("--allow-same-device", recoverArgs.allowSameDevice,
                  "Write even when the output folder lies on the source");
    cmd->add_option("PATH", recoverArgs.paths, "Paths of the result tree to save (default: all)");
    cmd->add_flag("--json", recoverArgs.json, "One JSON object per file, then the summary");
    cmd->callback([] {
        int rc = runRecover();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
