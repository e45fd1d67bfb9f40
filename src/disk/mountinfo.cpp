#include "disk/mountinfo.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace mudlark {
namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
            std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

bool parseMountLine(const std::string& line, MountLine& out) {
    // id parent MAJ:MIN root mount-point options [optional...] - type source super-options
    std::istringstream ls(line);
    std::vector<std::string> fields;
    for (std::string f; ls >> f;) fields.push_back(f);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) return false;
    out.device = fields[2];
    out.mountPoint = unescape(fields[4]);
    out.options = fields[5];
    out.type = *(dash + 1);
    out.source = unescape(*(dash + 2));
    return true;
}

}  // namespace mudlark
