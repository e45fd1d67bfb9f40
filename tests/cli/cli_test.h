// What the mudlark-cli tests share: GoogleTest, the JSON reader, the runner of the real binary
// and the fixture builders under short names, and the reading of `ls --json` output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cli_runner.h"
#include "support/fixtures.h"

namespace mudlark::test {

// The rows of `ls --json` (or `search --json`) output by their "path"; a path listed twice
// keeps its last row.
inline std::map<std::string, nlohmann::json> rowsByPath(const std::string& out) {
    std::map<std::string, nlohmann::json> rows;
    for (auto& j : jsonLines(out)) rows[j["path"].get<std::string>()] = j;
    return rows;
}

}  // namespace mudlark::test

namespace fs = std::filesystem;
using mudlark::test::cli;
using mudlark::test::CliResult;
using mudlark::test::fixtureImage;
using mudlark::test::haveTool;
using mudlark::test::jsonLines;
using mudlark::test::quote;
using mudlark::test::rowsByPath;
using mudlark::test::runCommand;
using mudlark::test::slurp;
using mudlark::test::TempDir;
