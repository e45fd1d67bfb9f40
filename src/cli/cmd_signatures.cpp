// `mudlark-cli signatures [--file F] [--no-default] [--json]`: the carving definitions in
// force, in the order they are matched (the first loaded wins on equal signatures).
// `--write-default FILE` writes the built-in definitions as a definition file.
#include <fstream>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "raw/signature_file.h"

namespace mudlark::cli {
namespace {

struct SignaturesArgs {
    std::string file;
    std::string writeDefault;
    bool noDefault = false;
    bool json = false;
};
SignaturesArgs sigArgs;

int runSignatures() {
    if (!sigArgs.writeDefault.empty()) {
        const auto bytes = encodeDefinitionFile(builtinDefinitions());
        std::ofstream out(sigArgs.writeDefault, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) return fail("cannot write " + sigArgs.writeDefault);
        return 0;
    }
    SignatureSet set;
    std::size_t defaults = 0;
    if (!sigArgs.noDefault) defaults = set.loadDefaultDefinitions(defaultDefinitionPath());
    if (!sigArgs.file.empty() && !set.loadDefinitionFile(sigArgs.file)) return 1;
    const auto& defs = set.definitions();
    if (!sigArgs.json)
        std::printf("%-5s %-5s %-12s %-50s %-42s %-13s %12s %10s\n", "INDEX", "EXT", "CATEGORY",
                    "START", "END", "SIZE_FIELD", "APPROX_SIZE", "SKIP");
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const SignatureRecord& d = defs[i];
        const std::string from = i < defaults ? "default" : sigArgs.file;
        if (sigArgs.json) {
            printJson({{"index", i},
                       {"source", from},
                       {"extension", d.extension},
                       {"category", d.category},
                       {"start", formatHexList(d.start())},
                       {"end", formatHexList(d.end())},
                       {"sizeFieldOffset", d.sizeFieldOffset},
                       {"sizeFieldWidth", d.sizeFieldWidth},
                       {"headerSize", d.headerSize},
                       {"sizeIncludesHeader", d.sizeIncludesHeader},
                       {"approximateSize", d.approximateSize},
                       {"skipSize", d.skipSize}});
            continue;
        }
        std::string field = "-";
        if (d.hasSizeField())
            field = std::to_string(d.sizeFieldOffset) + ":" + std::to_string(d.sizeFieldWidth) +
                    (d.sizeIncludesHeader ? "" : "+" + std::to_string(d.headerSize));
        std::printf("%-5zu %-5s %-12s %-50s %-42s %-13s %12lld %10lld\n", i, d.extension.c_str(),
                    d.category.c_str(), formatHexList(d.start()).c_str(),
                    d.endLength ? formatHexList(d.end()).c_str() : "-", field.c_str(),
                    static_cast<long long>(d.approximateSize), static_cast<long long>(d.skipSize));
    }
    return 0;
}

Registration reg(65, [](CLI::App& app) {
    auto* cmd = app.add_subcommand("signatures", "List the carving definitions in force");
    cmd->add_option("--file", sigArgs.file, "A definition file loaded after the default one");
    cmd->add_flag("--no-default", sigArgs.noDefault, "Leave out the default definitions");
    cmd->add_option("--write-default", sigArgs.writeDefault,
                    "Write the built-in definitions to a file")
        ->group("");
    cmd->add_flag("--json", sigArgs.json, "One JSON object per definition");
    cmd->callback([] {
        int rc = runSignatures();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
