// The single-instance rule: one system-wide lock named after the product's mutex. On Linux it
// is an abstract Unix socket bound to the name: the kernel releases it when the process ends
// however it ends, and no file is left behind.
#pragma once

#include <string>

namespace mudlark {

inline constexpr const char* kInstanceLockName = "Global\\{BRINDLEWORKSMudlark}";
inline constexpr const char* kMsgAnotherInstance =
    "Another instance of application is already running";

class SingleInstance {
  public:
    explicit SingleInstance(std::string name = kInstanceLockName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock; false when another process holds it. Taking it twice is harmless.
    bool acquire();
    bool held() const { return fd_ >= 0; }
    void release();

  private:
    std::string name_;
    int fd_ = -1;
};

// What the wizard's start-up calls first: takes the process-wide lock and keeps it for the
// life of the process. When another instance holds it, shows "Another instance of
// application is already running" and returns false; the caller then exits silently.
// Any other failure to create the lock is ignored (the program runs).
bool claimSingleInstance(const std::string& name = kInstanceLockName);

}  // namespace mudlark
