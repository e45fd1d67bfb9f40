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

// True when the tools a builder needs are present (tests skip otherwise, with the reason).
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
