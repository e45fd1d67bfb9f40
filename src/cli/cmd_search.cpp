// `mudlark-cli search SOURCE [VOLUME] [--mode ...] PATTERN [--json]`: the files whose names
// match an ECMAScript regular expression ("|" separates alternatives; case-sensitive; a match
// anywhere in the name counts).
#include "cli/cli_common.h"
#include "cli/command.h"
#include "cli/entry_output.h"
#include "results/name_search.h"

namespace mudlark::cli {
namespace {

// Options bound by the Registration below; `pattern` goes to searchNames as typed.
struct SearchArgs {
    VolumeArgs volume;
    std::string pattern;
    bool json = false;
};
SearchArgs searchArgs;

// Scans the volume, then streams each hit to stdout as searchNames reports it, as a text line or a
// JSON object carrying the file's condition. A bad pattern is reported only after the progress
// display ends and stdout is flushed, and a search with no hits still exits 0.
int runSearch() {
    VolumeEntry volume;
    auto reader = scanVolume(searchArgs.volume, volume);
    if (!reader) return exitCode();
    // Installed before the first hit is printed, since setvbuf has to come before other output on
    // the stream.
    useLargeStdoutBuffer();
    TerminalProgress progress;
    ScanControl control;
    SearchOutcome o =
        searchNames(*reader, searchArgs.pattern, progress, control, [&](const SearchHit& h) {
            NodeInfo info = reader->info(h.node);
            const std::optional<Condition> condition = listedCondition(*reader, h.node, info);
            if (searchArgs.json)
                printEntryJson(stdout, *reader, h.node, info, h.path, condition);
            else
                printEntryLine(stdout, info, h.path, condition);
        });
    progress.finish();
    std::fflush(stdout);
    if (!o.patternValid) return fail(kInvalidPatternText);
    return 0;
}

Registration reg(50, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("search", "Find files by name pattern (regular expression)");
    addVolumeOptions(cmd, searchArgs.volume);
    addScanOptions(cmd, searchArgs.volume);
    cmd->add_option("PATTERN", searchArgs.pattern, "Pattern, e.g. \"jpg|png\"")->required();
    cmd->add_flag("--json", searchArgs.json, "One JSON object per file found");
    cmd->callback([] {
        int rc = runSearch();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
