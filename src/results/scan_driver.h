// The scan driver: runs a reader's scan for a mode on a worker thread, then the common end of
// every scan (the recycle-bin names), and reports through a ScanObserver. No Qt: the wizard's
// scan page drives it through an observer that forwards to its thread, the CLI through a
// progress bar.
//
//   ScanDriver driver;
//   driver.start(*reader, ScanOptions{}, observer, [](const ScanOutcome& o) { ... });
//   driver.pause(); driver.resume(); driver.stop();   // from any thread
//   driver.join();                                    // never from inside onFinished
//
// The result tree (with its expand placeholders) is built from the reader after the scan
// ended (ResultTree::build).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/scan_control.h"
#include "fs/common/fs_reader.h"

namespace mudlark {

inline constexpr const char* kScanDoneText =
    "Scanning processing done.Select save button to save the data.";
inline constexpr const char* kStopPressedText =
    "stop button pressed.Please wait for the process to be stopped.";
inline constexpr const char* kPausePressedText = "Pause button pressed";
inline constexpr const char* kResumePressedText = "Resume button pressed";
inline constexpr const char* kBusyText = "Please wait for other process to complete";

struct ScanOutcome {
    bool ok = false;          // false: the volume could not be read in that mode
    bool stopped = false;     // Stop was pressed; what was gathered is kept
    std::string failureText;  // the reader's failure text when !ok
    std::size_t recycleNamesRestored = 0;
};

// The common end of a successful scan: restoreRecycledNames for readers with a recycle-bin
// layout, then the status kScanDoneText. Returns the number of names restored.
std::size_t finishScan(FsReader& reader, ScanObserver& observer);

// Runs the scan and, when it succeeded, the common end, on the calling thread. The control's
// stop request is cleared at the end, so a stop does not carry over to the next operation.
ScanOutcome runScan(FsReader& reader, const ScanOptions& options, ScanObserver& observer,
                    ScanControl& control);

// What a finished scan that found nothing says, so an empty result is never silent: "nothing
// found on this volume", and, after a standard scan of a file system that has an advanced
// mode, "; try <advancedName> (it searches the whole volume for entries)" (the standard scan
// follows the tables and the root, which may be damaged). Empty when the scan found entries.
std::string nothingFoundText(const FsReader& reader, const std::string& advancedName);

class ScanDriver {
  public:
    using Finished = std::function<void(const ScanOutcome&)>;

    ScanDriver() = default;
    ~ScanDriver();  // stops and joins a running worker
    ScanDriver(const ScanDriver&) = delete;
    ScanDriver& operator=(const ScanDriver&) = delete;

    // Starts runScan on a new worker thread. `reader` and `observer` must outlive the worker.
    // `onFinished` runs on the worker after the common end, once running() is false. Returns
    // false (and starts nothing) while a previous worker still runs.
    bool start(FsReader& reader, const ScanOptions& options, ScanObserver& observer,
               Finished onFinished = {});
    // Runs any other long job (the search, a save run) on the worker with the same pause and
    // stop, e.g. [&](ScanControl& c) { searchNames(reader, text, observer, c, onHit); }.
    // `onFinished` runs on the worker once running() is false.
    bool startTask(std::function<void(ScanControl&)> task, ScanObserver& observer,
                   std::function<void()> onFinished = {});

    // From any thread. Pause is cooperative: the worker waits at its next poll. Stop also
    // wakes a paused worker. Each reports its status text through the observer.
    void pause();
    void resume();
    void stop();

    // True from start() until the worker has run its common end (the scan page's
    // scanRunning: Save and Search answer kBusyText meanwhile), or while a task runs.
    bool running() const { return running_.load(); }
    // Waits for the worker (no-op when none).
    void join();

    ScanControl& control() { return control_; }
    // Valid after the worker ended.
    const ScanOutcome& outcome() const { return outcome_; }

  private:
    ScanControl control_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    ScanObserver* observer_ = nullptr;
    ScanOutcome outcome_;
};

}  // namespace mudlark
