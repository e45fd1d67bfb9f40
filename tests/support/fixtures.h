// Test images made by the standard tools. Each builder in tests/fixtures is a shell script
// taking the output path; its result is cached in the build tree and shared by test programs
// running in parallel (a lock file serialises the first build).
#pragma once

#include <string>
#include <vector>

#include "base/message.h"

namespace mudlark::test {

// Path of the image made by tests/fixtures/<script> (extra args passed on); built on first
// use. `name` names the cached file. Fails the current test (and returns "") when the
// builder fails.
std::string fixtureImage(const std::string& script, const std::string& name,
                         const std::vector<std::string>& args = {});

// True when the environment says this is a CI run (CI set, and not "false" or "0").
bool underCi();

// True when the tool is on PATH. A test skips, with the reason, when a tool it needs is
// missing on a developer's machine; under CI a missing tool is a failure of the asking test
// that names the tool (scripts/setup.sh --tests installs every one).
bool haveTool(const std::string& tool);

// A fresh private folder under the system temp folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Captures showMessage texts while it lives.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    std::vector<std::string> texts;

private:
    MessageHandler previous_;
};

// Runs a command line through /bin/sh; returns its exit status and its stdout.
int runCommand(const std::string& command, std::string* out = nullptr);

}  // namespace mudlark::test
