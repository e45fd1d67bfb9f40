// The single-instance rule: a system-wide lock named after the product's mutex
// "Global\{BRINDLEWORKSMudlark}", held for the life of the process.
#pragma once

#include <string>

namespace mudlark {

class InstanceLock {
  public:
    // `path` defaults to the lock file in /tmp; tests use their own.
    explicit InstanceLock(std::string path = defaultPath());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another process holds the lock.
    bool alreadyRunning() const { return alreadyRunning_; }
    static std::string defaultPath();

  private:
    int fd_ = -1;
    bool alreadyRunning_ = false;
};

}  // namespace mudlark
