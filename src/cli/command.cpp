/*
 * Keeps the registered command setups and the process exit code, each in a function-local static,
 * so both exist before the static Registration objects of other files first use them.
 */
#include "cli/command.h"

#include <algorithm>

namespace mudlark::cli {

std::vector<std::pair<int, CommandSetup>>& registry() {
    static std::vector<std::pair<int, CommandSetup>> r;
    return r;
}

Registration::Registration(int order, CommandSetup setup) {
    // Only records the setup with its order key; nothing is added to an app here.
    registry().emplace_back(order, std::move(setup));
}

namespace {
int& code() {
    static int c = 0;
    return c;
}
}  // namespace

void setExitCode(int c) {
    code() = c;
}
int exitCode() {
    return code();
}

}  // namespace mudlark::cli
