/*
 * Runs the command-line binary through the shell with stdout piped and stderr sent to a temporary
 * file, then reads back line-delimited JSON and whole files.
 */
#include "support/cli_runner.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/fixtures.h"

namespace mudlark::test {

std::string quote(const std::string& s) {
    std::string out = "'";
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

CliResult cli(const std::string& args) {
    TempDir tmp;
    const std::string errFile = tmp.path() + "/err";
    CliResult r;
    std::string cmd = MUDLARK_CLI_PATH;
    cmd.push_back(' ');
    cmd.append(args);
    // runCommand only pipes stdout, so stderr goes to a file that is read back before the folder
    // is removed.
    cmd.append(" 2>");
    cmd.append(quote(errFile));
    r.rc = runCommand(cmd, &r.out);
    r.err = slurp(errFile);
    return r;
}

std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) v.push_back(nlohmann::json::parse(line));
    return v;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace mudlark::test
