/*
 * Runs a reader's scan plus the shared end step, either on the calling thread (runScan) or on the
 * single worker thread a ScanDriver owns, which can also run any other job under the same
 * ScanControl. start and startTask refuse while running_ is set, join a worker that has already
 * finished, reset the control's stop and pause, and set running_ back to false on the worker
 * before calling the completion callback. pause, resume and stop act only while running_ is true
 * and report through the observer passed to the last start. Destroying the driver requests a stop
 * and joins.
 */
#include "results/scan_driver.h"

#include "fs/registry.h"
#include "results/recycle_names.h"

namespace mudlark {

std::size_t finishScan(FsReader& reader, ScanObserver& observer) {
    std::size_t restored = restoreRecycledNames(reader);
    observer.setStatus(kScanDoneText);
    return restored;
}

// Returns empty as soon as the root has any child; the advanced-mode hint is added only for a
// standard scan whose file system is known to the registry and offers that mode, so a null
// descriptor just gives the plain text.
std::string nothingFoundText(const FsReader& reader, const std::string& advancedName) {
    if (reader.hasChildren(reader.rootNode())) return {};
    std::string text = "nothing found on this volume";
    const FsDescriptor* fs = findFileSystem(reader.volume.fileSystem);
    if (reader.options().mode == ScanMode::Standard && fs && fs->offers(ScanMode::Advanced))
        text += "; try " + advancedName + " (it searches the whole volume for entries)";
    return text;
}

ScanOutcome runScan(FsReader& reader, const ScanOptions& options, ScanObserver& observer,
                    ScanControl& control) {
    ScanOutcome out;
    // Read errors go to the observer while the scan runs, and nowhere once it has ended (the
    // observer may not outlive the scan; saves learn of errors through their sinks).
    reader.setReadErrorTarget(&observer);
    out.ok = reader.scan(options, observer, control);
    reader.setReadErrorTarget(nullptr);
    // Read before clearStop below, which would otherwise erase the sign that Stop was pressed.
    out.stopped = control.stopping();
    if (out.ok) {
        out.recycleNamesRestored = finishScan(reader, observer);
    } else {
        out.failureText = reader.failureText();
        // An empty failure text leaves the status as the reader last set it.
        if (!out.failureText.empty()) observer.setStatus(out.failureText);
    }
    // Cleared on both the success and failure paths.
    control.clearStop();
    return out;
}

ScanDriver::~ScanDriver() {
    // A worker still polling ends at the stop request; one that already finished is simply joined.
    if (worker_.joinable()) {
        control_.requestStop();
        worker_.join();
    }
}

bool ScanDriver::start(FsReader& reader, const ScanOptions& options, ScanObserver& observer,
                       Finished onFinished) {
    if (running_.load()) return false;
    // running_ turns false before the callback runs, so the old thread may still be inside
    // onFinished; joining waits for it before worker_ is reassigned.
    if (worker_.joinable()) worker_.join();  // the previous worker has ended
    // A stop or pause left over from the previous operation must not reach the new one.
    control_.clearStop();
    control_.resume();
    observer_ = &observer;
    outcome_ = ScanOutcome{};
    running_.store(true);
    // options is copied into the worker, reader and observer are only referenced; outcome_ is
    // stored before running_ goes false, so a thread that sees running() false reads the finished
    // outcome.
    worker_ = std::thread([this, &reader, options, &observer, done = std::move(onFinished)] {
        ScanOutcome o = runScan(reader, options, observer, control_);
        outcome_ = o;
        running_.store(false);
        if (done) done(o);
    });
    return true;
}

bool ScanDriver::startTask(std::function<void(ScanControl&)> task, ScanObserver& observer,
                           std::function<void()> onFinished) {
    if (running_.load() || !task) return false;
    if (worker_.joinable()) worker_.join();
    control_.clearStop();
    control_.resume();
    observer_ = &observer;
    running_.store(true);
    // startTask leaves outcome_ untouched, and clears the stop itself since no runScan does it.
    worker_ = std::thread([this, job = std::move(task), done = std::move(onFinished)] {
        job(control_);
        control_.clearStop();
        running_.store(false);
        if (done) done();
    });
    return true;
}

void ScanDriver::pause() {
    if (!running_.load()) return;
    control_.pause();
    if (observer_) observer_->setStatus(kPausePressedText);
}

void ScanDriver::resume() {
    if (!running_.load()) return;
    control_.resume();
    if (observer_) observer_->setStatus(kResumePressedText);
}

void ScanDriver::stop() {
    if (!running_.load()) return;
    if (observer_) observer_->setStatus(kStopPressedText);
    control_.requestStop();
}

void ScanDriver::join() {
    // A thread cannot join itself, so a call made on the worker (from a callback) is skipped.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace mudlark
