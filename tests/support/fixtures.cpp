/*
 * Builds disk-image fixtures with shell scripts and caches them under a per-image file lock,
 * rebuilding when a hash of the fixture folder's files, the script and its arguments changes.
 * Around that sit shell helpers, tool and CI checks, a self-removing temp folder and a message
 * capture.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace mudlark::test {

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out.push_back('\'');
    return out;
}

// The pipe is drained before pclose, even when out is null, so the child never blocks on a full
// pipe; -1 means popen failed or the shell did not exit normally.
int runCommand(const std::string& command, std::string* out) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        if (out) out->append(buf.data(), n);
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// A stamp of every builder script and the arguments: a cached image made by an older version
// of a builder (or one of the helpers it sources) is made again.
std::string builderStamp(const std::string& script, const std::vector<std::string>& args) {
    // Each byte is xored in and the sum multiplied; every piece ends with an extra 0xFF step, so
    // moving bytes from one piece to the next changes what is mixed.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](const std::string& bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        h ^= 0xFF;
        h *= 1099511628211ULL;
    };
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(MUDLARK_FIXTURE_DIR))
        if (e.is_regular_file()) files.push_back(e.path());
    // directory_iterator gives no fixed order, so sorting makes the stamp repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        mix(f.filename().string());
        mix(ss.str());
    }
    mix(script);
    for (const auto& a : args) mix(a);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string fixtureImage(const std::string& script, const std::string& name,
                         const std::vector<std::string>& args) {
    fs::create_directories(MUDLARK_FIXTURE_CACHE);
    std::string out = std::string(MUDLARK_FIXTURE_CACHE) + "/" + name;
    std::string lockPath = out + ".lock";
    int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // If the lock file cannot be opened, the build goes on unlocked.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    const std::string stamp = builderStamp(script, args);
    const std::string stampPath = out + ".stamp";
    // A missing image forces a rebuild, and so does a stamp that differs; a missing stamp file
    // reads as empty and so never matches.
    if (!fs::exists(out) || readSmallFile(stampPath) != stamp) {
        std::error_code ec;
        fs::remove_all(out, ec);
        // The builder writes to a .part path that is renamed into place only on success, so a
        // failed build never leaves an image under the final name.
        std::string tmp = out + ".part";
        fs::remove_all(tmp, ec);
        std::string cmd = "bash " + shellQuote(std::string(MUDLARK_FIXTURE_DIR) + "/" + script) +
                          " " + shellQuote(tmp);
        for (const auto& a : args) {
            cmd.push_back(' ');
            cmd.append(shellQuote(a));
        }
        std::string log;
        int rc = runCommand(cmd + " 2>&1", &log);
        if (rc != 0) {
            if (lock >= 0) ::close(lock);
            // The lock is released before returning an empty path, so other programs waiting on it
            // can go on.
            ADD_FAILURE() << "fixture " << script << " failed (" << rc << "):\n" << log;
            return {};
        }
        fs::rename(tmp, out);
        // Writing the stamp last means a stamp is only written for an image that was just renamed
        // into place.
        std::ofstream(stampPath, std::ios::binary | std::ios::trunc) << stamp;
    }
    if (lock >= 0) ::close(lock);
    return out;
}

bool underCi() {
    const char* v = std::getenv("CI");
    // Any non-empty value other than "false" or "0" counts, so CI=true and CI=1 both do.
    return v && *v && std::string_view(v) != "false" && std::string_view(v) != "0";
}

bool haveTool(const std::string& tool) {
    const bool found = runCommand("command -v " + shellQuote(tool) + " >/dev/null 2>&1") == 0;
    if (!found && underCi()) {
        const std::string why = "test tool '" + tool +
                                "' is not installed (scripts/setup.sh --tests installs it); "
                                "under CI a missing tool fails the test";
        // Inside a GoogleTest test the failure is the test's; a QtTest program fails through
        // MUDLARK_QSKIP_TOOLS, and this line tells which tool it lacked.
        if (::testing::UnitTest::GetInstance()->current_test_info())
            ADD_FAILURE() << why;
        else
            std::fprintf(stderr, "%s\n", why.c_str());
    }
    return found;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mudlark-test-XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
    // nothing.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

MessageCapture::MessageCapture() {
    // The handler captures this, and the destructor puts back the previous handler, so nested
    // captures must end in reverse order of creation.
    previous_ =
        setMessageHandler([this](const std::string& t, MessageIcon) { texts.push_back(t); });
}

MessageCapture::~MessageCapture() {
    setMessageHandler(previous_);
}

}  // namespace mudlark::test
