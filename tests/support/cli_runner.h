// Running the real mudlark-cli binary from tests.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mudlark::test {

struct CliResult {
    int rc = -1;
    std::string out, err;
};

// Single-quotes a word for /bin/sh.
std::string quote(const std::string& s);
// Runs `mudlark-cli ARGS` (ARGS already quoted as needed); stdout and stderr apart.
CliResult cli(const std::string& args);
// One JSON object per non-empty line.
std::vector<nlohmann::json> jsonLines(const std::string& out);
// The whole content of a file.
std::string slurp(const std::filesystem::path& path);

}  // namespace mudlark::test
