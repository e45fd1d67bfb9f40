#include "base/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/message.h"

namespace mudlark {

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}
SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SingleInstance::acquire() {
    if (fd_ >= 0) return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // no lock to be had: run anyway
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract name: a leading NUL, then the name (cut to fit).
    const std::size_t n = std::min(name_.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name_.data(), n);
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        ::close(fd);
        return err != EADDRINUSE;  // only "already bound" means another instance
    }
    fd_ = fd;
    return true;
}

bool claimSingleInstance(const std::string& name) {
    static SingleInstance* lock = nullptr;  // kept for the life of the process
    if (!lock) lock = new SingleInstance(name);
    if (lock->acquire()) return true;
    showMessage(kMsgAnotherInstance);
    return false;
}

}  // namespace mudlark
