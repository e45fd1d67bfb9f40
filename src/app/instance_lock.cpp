#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mudlark {

std::string InstanceLock::defaultPath() {
    return "/tmp/{BRINDLEWORKSMudlark}.lock";
}

InstanceLock::InstanceLock(std::string path) {
    // Readable by everyone so that a second user's copy can test the same lock; a lock that
    // cannot be made at all is ignored and the program runs.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    ::fchmod(fd_, 0644);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) alreadyRunning_ = true;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace mudlark
