// `mudlark-cli recover SOURCE [VOLUME] [--mode ...] --out DIR [--condition LIST] [PATH ...]`:
// saves the named paths of the result tree (default: everything below the root) as the
// wizard's Save does, then prints a summary with the files counted by condition. Exit 0 when
// everything was written whole, 2 when a file failed or was damaged.
#include <atomic>
#include <csignal>
#include <filesystem>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "results/save_walk.h"
#include "results/tree_walk.h"

namespace mudlark::cli {
namespace {

// Options of the recover subcommand, bound by the Registration below and read by runRecover; the
// PATH arguments stay as typed and are looked up in the result tree only after the scan.
struct RecoverArgs {
    VolumeArgs volume;
    std::string out;
    bool allowSameDevice = false;
    std::vector<std::string> paths;
    std::string conditions;  // "recovered,intact"; empty: every file
    bool json = false;
};
// Kept at namespace scope because the options registered below hold references to its members
// until parsing is done and the callback runs.
RecoverArgs recoverArgs;

// Ctrl-C ends the walk after the file being written, so that no partial file stays.
std::atomic<bool>* interruptFlag = nullptr;
// Only stores into an atomic flag, which a signal handler may do; the pointer is null whenever no
// walk runs.
extern "C" void onInterrupt(int) {
    if (interruptFlag) interruptFlag->store(true);
}

// Text of a save status for the per-file JSON lines; "?" is reached only for a value outside the
// four enumerators.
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

// The bit mask of a --condition list ("intact,recovered"); 0 with `bad` set when a name is
// not a condition.
unsigned conditionMask(const std::string& list, std::string& bad) {
    // Takes one comma-separated name at a time, with blanks trimmed at both ends, and skips empty
    // names, so "intact, ,recovered" and a trailing comma are accepted; a repeated name sets the
    // same bit again. Example: "intact,recovered" sets bits int(Intact) and int(Recovered). A list
    // of only commas and blanks returns 0 with `bad` left empty.
    unsigned mask = 0;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        const std::size_t end = std::min(list.find(',', pos), list.size());
        std::string name = list.substr(pos, end - pos);
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) {
            const std::optional<Condition> c = parseCondition(name);
            if (!c) {
                bad = name;
                return 0;
            }
            mask |= 1u << int(*c);
        }
        pos = end + 1;
    }
    return mask;
}

// One key per condition, by its name, holding the count the walk gathered for that index.
nlohmann::json conditionsJson(const SaveSummary& s) {
    nlohmann::json j = nlohmann::json::object();
    for (int i = 0; i < kConditionCount; ++i)
        j[conditionName(Condition(i))] = s.conditions[std::size_t(i)];
    return j;
}

// With --json the summary is one object whose creationTimesRestored is always false; in text the
// failure and damage counts always print, the other lists print only their entries, and the
// counters print only when not zero.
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
                   {"conditions", conditionsJson(s)},
                   {"overwritten", problemsJson(s.overwritten)},
                   {"noData", problemsJson(s.noData)},
                   {"filteredOut", s.filteredOut},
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
    // Gives one line such as "conditions: intact 3, recovered 1": the first entry gets no comma,
    // every entry a leading blank.
    std::printf("conditions:");
    for (int i = 0; i < kConditionCount; ++i)
        std::printf("%s %s %llu", i ? "," : "", conditionName(Condition(i)),
                    static_cast<unsigned long long>(s.conditions[std::size_t(i)]));
    std::printf("\n");
    for (const auto& p : s.overwritten)
        std::printf("  overwritten: %s: %s\n", p.path.c_str(), p.reason.c_str());
    for (const auto& p : s.noData)
        std::printf("  no data: %s: %s\n", p.path.c_str(), p.reason.c_str());
    if (s.filteredOut)
        std::printf("left out by --condition: %llu\n",
                    static_cast<unsigned long long>(s.filteredOut));
    if (s.skipped) std::printf("skipped: %llu\n", static_cast<unsigned long long>(s.skipped));
    if (s.renamed)
        std::printf("renamed to keep both: %llu\n", static_cast<unsigned long long>(s.renamed));
    if (s.stopped) std::printf("stopped before the end\n");
    std::printf(
        "note: access and modification times were restored; Linux cannot set a creation "
        "time.\n");
}

// Checks --condition, checks the output folder against the source, scans the volume, saves each
// requested path, then prints the summary and the missing paths; a bad condition list or output
// folder fails before the scan.
int runRecover() {
    namespace fs = std::filesystem;
    unsigned mask = SaveWalk::kAllConditions;
    if (!recoverArgs.conditions.empty()) {
        std::string bad;
        mask = conditionMask(recoverArgs.conditions, bad);
        // Zero means an unknown name or a list with no names at all; only the first adds the
        // offending name to the message.
        if (mask == 0)
            return fail("--condition takes intact, recovered, overwritten, damaged, no-data" +
                        (bad.empty() ? std::string() : " (not a condition: " + bad + ")"));
    }
    if (!checkOutputFolder(recoverArgs.volume.source, recoverArgs.out, recoverArgs.allowSameDevice))
        return exitCode();
    VolumeEntry volume;
    auto reader = scanVolume(recoverArgs.volume, volume);
    if (!reader) return exitCode();
    std::error_code ec;
    // Errors of create_directories are ignored; whether a folder exists afterwards is what
    // decides.
    fs::create_directories(recoverArgs.out, ec);
    if (!fs::is_directory(recoverArgs.out, ec))
        return fail("cannot use the output folder " + recoverArgs.out);

    TerminalProgress progress;
    ScanControl control;
    // The flag lives in `control`, which outlives the walk; the handlers are reset and the pointer
    // cleared below before `control` goes out of scope.
    interruptFlag = &control.stopRequested;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    SaveWalk walk(*reader, progress, control);
    walk.setConditionFilter(mask);
    if (recoverArgs.json) {
        // Per-file JSON lines come only with --json; the condition reason is left out for intact
        // and recovered files.
        walk.onFile = [](const SavedFile& f) {
            nlohmann::json j{{"path", f.output.string()},
                             {"status", statusName(f.result.status)},
                             {"bytes", f.result.bytesWritten},
                             {"condition", conditionName(f.condition)}};
            if (!f.result.reason.empty()) j["reason"] = f.result.reason;
            if (!f.conditionWhy.empty() && f.condition != Condition::Intact &&
                f.condition != Condition::Recovered)
                j["conditionReason"] = f.conditionWhy;
            printJson(j);
        };
    }
    std::vector<std::string> missing;
    std::vector<std::string> paths = recoverArgs.paths;
    // With no PATH arguments the whole tree below the root is saved.
    if (paths.empty()) paths.push_back("/");
    // True after a Ctrl-C request or when the walk itself has stopped; checked before each path
    // and each node, so no further file is started.
    auto stopped = [&] { return control.stopping() || walk.summary().stopped; };
    for (const std::string& p : paths) {
        if (stopped()) break;
        // Every node found for the path is saved in turn; a path with none is kept for the error
        // lines after the summary.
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
    // The progress display ends before the summary prints, so the two do not mix.
    progress.finish();
    // Default handlers come back before the pointer is cleared, so from here a Ctrl-C ends the
    // process instead of touching `control`.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interruptFlag = nullptr;
    printSummary(walk.summary());
    // Flushed so the summary is out before the missing-path errors that follow.
    std::fflush(stdout);
    for (const auto& m : missing) fail("no such path in the result tree: " + m, 2);
    // Exit 2 when a path was missing, the summary is not clean or the walk stopped early;
    // otherwise 0.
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
    cmd->add_option("--condition", recoverArgs.conditions,
                    "Save only files in these conditions: intact,recovered,overwritten,damaged,"
                    "no-data");
    cmd->add_flag("--json", recoverArgs.json, "One JSON object per file, then the summary");
    // A zero result leaves the stored exit code as it is; any other value replaces it.
    cmd->callback([] {
        int rc = runRecover();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
