// Progress, status, stop and pause for long operations (sweeps, scans, saves, searches,
// carving). The worker reports through a ScanObserver and polls a ScanControl inside its
// loops; pause is cooperative: the worker waits at its next poll.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/read_error.h"

namespace mudlark {

struct VolumeEntry;
struct CarvedFile;

class ScanControl {
  public:
    // Asks the worker to stop; also wakes a paused worker so that it can see the request.
    void requestStop() {
        stopRequested.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        pausedFlag_.store(false);
        cv_.notify_all();
    }
    void clearStop() { stopRequested.store(false); }
    bool stopping() const { return stopRequested.load(std::memory_order_relaxed); }

    void pause() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = true;
        pausedFlag_.store(true);
    }
    void resume() {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        pausedFlag_.store(false);
        cv_.notify_all();
    }
    bool paused() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return paused_;
    }

    // Called by the worker inside its loops: waits while paused, then answers whether the
    // worker should stop. Cheap when not paused.
    bool poll() {
        if (pausedHint_()) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !paused_ || stopRequested.load(); });
        }
        return stopRequested.load(std::memory_order_relaxed);
    }

    std::atomic<bool> stopRequested{false};

  private:
    bool pausedHint_() const { return pausedFlag_.load(std::memory_order_relaxed); }
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
    std::atomic<bool> pausedFlag_{false};
};

// What a worker reports. Every method may be called from the worker thread; the wizard's
// observer forwards to the user-interface thread, the CLI's draws a progress bar.
class ScanObserver : public ReadErrorTarget {
  public:
    virtual ~ScanObserver() = default;
    virtual void setRange(std::int64_t /*low*/, std::int64_t /*high*/) {}
    virtual void setPosition(std::int64_t /*pos*/) {}
    virtual void setStatus(const std::string& /*text*/) {}
    // A volume found by the sector sweep, reported at the moment it is found.
    virtual void volumeFound(const VolumeEntry& /*entry*/) {}
    // A file found by the carving engine, reported at the moment it is found.
    virtual void fileCarved(const CarvedFile& /*file*/) {}
    // A read that failed while the operation ran (offset and length absolute in the source).
    // The operation goes on; the default forgets it.
    void readError(std::uint64_t /*offset*/, std::uint64_t /*length*/,
                   const std::string& /*reason*/) override {}
};

// An observer that ignores everything, for callers that do not watch.
inline ScanObserver& nullObserver() {
    static ScanObserver o;
    return o;
}

}  // namespace mudlark
