// `mudlark-cli signatures [--file F] [--no-default] [--json]`: the carving definitions in
// force, in the order they are matched (the first loaded wins on equal signatures).
// `--write-default FILE` writes the built-in definitions as a definition file.
#include <fstream>

#include "cli/cli_common.h"
#include "cli/command.h"
#include "raw/signature_file.h"

namespace mudlark::cli {
namespace {

// `add` and `writeDefault` each select their own action; `fields` holds the --ext through
// --category values, used only with --add.
struct SignaturesArgs {
    std::string file;
    std::string add;  // append one definition to this file
    EditorFields fields;
    std::string writeDefault;
    bool noDefault = false;
    bool json = false;
};
SignaturesArgs sigArgs;

// Runs one action: --add comes before --write-default, which comes before listing, and the listing
// options are ignored by the first two.
int runSignatures() {
    if (!sigArgs.add.empty()) {
        std::string message;
        const bool ok = appendDefinition(sigArgs.add, sigArgs.fields, message);
        if (!ok) return fail(message);
        std::printf("%s\n", message.c_str());
        return 0;
    }
    if (!sigArgs.writeDefault.empty()) {
        // The built-in definitions are encoded in memory, then written in one piece; the file is
        // truncated, so an existing one is replaced.
        const auto bytes = encodeDefinitionFile(builtinDefinitions());
        std::ofstream out(sigArgs.writeDefault, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Checked once after the write: a failed open and a failed write both leave the stream
        // failed.
        if (!out) return fail("cannot write " + sigArgs.writeDefault);
        return 0;
    }
    SignatureSet set;
    std::size_t defaults = 0;
    // Defaults load first and the count returned marks where they end in the list; with
    // --no-default it stays 0 and every row is credited to --file.
    if (!sigArgs.noDefault) defaults = set.loadDefaultDefinitions(defaultDefinitionPath());
    // A --file that fails to load ends with exit 1 and no listing.
    if (!sigArgs.file.empty() && !set.loadDefinitionFile(sigArgs.file)) return 1;
    const auto& defs = set.definitions();
    if (!sigArgs.json)
        std::printf("%-5s %-5s %-12s %-50s %-42s %-13s %12s %10s\n", "INDEX", "EXT", "CATEGORY",
                    "START", "END", "SIZE_FIELD", "APPROX_SIZE", "SKIP");
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const SignatureRecord& d = defs[i];
        // Rows below `defaults` came from the default definitions, the rest from --file.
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
        // The size column reads "offset:width", with "+header" when the size field does not count
        // the header; e.g. offset 4, width 4 and an uncounted 8-byte header give "4:4+8". Without
        // a size field it is "-".
        std::string field = "-";
        if (d.hasSizeField())
            field = std::to_string(d.sizeFieldOffset) + ":" + std::to_string(d.sizeFieldWidth) +
                    (d.sizeIncludesHeader ? "" : "+" + std::to_string(d.headerSize));
        // A definition with no end bytes shows "-" in the END column.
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
    // CLI11 hides an option with an empty group from the help text; it still parses.
    cmd->add_option("--write-default", sigArgs.writeDefault,
                    "Write the built-in definitions to a file")
        ->group("");
    cmd->add_flag("--json", sigArgs.json, "One JSON object per definition");
    // The editor: append one definition to a new or an existing file.
    EditorFields& f = sigArgs.fields;
    // The editor options below fill `fields` and take effect only together with --add.
    cmd->add_option("--add", sigArgs.add, "Append a definition to this file (created if new)");
    cmd->add_option("--ext", f.extension, "--add: extension without the dot");
    cmd->add_option("--start", f.startSignature, "--add: start bytes, e.g. 0x89,0x50,0x4E,0x47");
    cmd->add_option("--end", f.endSignature, "--add: end bytes (optional)");
    cmd->add_option("--size-offset", f.sizeFieldOffset, "--add: offset of the size field");
    cmd->add_option("--size-bytes", f.sizeFieldWidth, "--add: width of the size field (1-8)");
    cmd->add_option("--header-size", f.headerSize, "--add: header size in bytes");
    cmd->add_flag("--size-includes-header", f.sizeIncludesHeader,
                  "--add: the size field counts the header");
    cmd->add_option("--approx", f.approximateSize, "--add: approximate (largest) file size");
    cmd->add_option("--skip", f.skipSize, "--add: bytes to skip after a hit");
    cmd->add_option("--category", f.category, "--add: category to list the files under");
    cmd->callback([] {
        int rc = runSignatures();
        if (rc != 0) setExitCode(rc);
    });
});

}  // namespace
}  // namespace mudlark::cli
