// One line of /proc/self/mountinfo, read once for everyone who needs the mounts.
#pragma once

#include <string>

namespace mudlark {

struct MountLine {
    std::string device;      // "MAJ:MIN" of the mounted file system
    std::string mountPoint;  // escapes undone
    std::string options;     // per-mount options, "rw,..." or "ro,..."
    std::string type;        // file-system type after " - "
    std::string source;      // what it was mounted from, escapes undone
};

// False for a line that is not a mount line.
bool parseMountLine(const std::string& line, MountLine& out);

}  // namespace mudlark
