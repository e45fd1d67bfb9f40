/*
 * Tests ScanDriver, which runs a scan or an arbitrary task on one worker thread and reports texts
 * to an observer and an outcome to an optional completion callback. The tests check that a
 * finished or stopped scan runs the common end: it restores recycle names and shows the done text.
 * They also check that a failed scan skips the common end. Pause, resume and stop go through a
 * shared ScanControl, and the worker obeys them when it polls. start refuses a second worker while
 * one is alive, join waits for it, and the stop request is cleared once the run ends.
 */
#include "results/scan_driver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "fake_reader.h"

namespace mudlark {
namespace {

using test::FakeReader;
using test::RecordingObserver;

// Builds a version-1 recycle index: 544 zero bytes with version 1 at offset 0, and each ASCII
// character of the path in the low byte of a two-byte slot from offset 24.
std::vector<std::uint8_t> v1Index(const std::string& path) {
    std::vector<std::uint8_t> d(544, 0);
    d[0] = 1;
    for (std::size_t i = 0; i < path.size(); ++i) d[24 + 2 * i] = std::uint8_t(path[i]);
    return d;
}

// In the Direct layout the $I/$R pair sits straight in the bin folder, and the common end renames
// $RX1.txt to the last path part of the index, "b.txt", counting one restore.
TEST(ScanDriver, CommonEndRestoresRecycleNamesAndSaysDone) {
    FakeReader r;
    r.layout = RecycleLayout::Direct;
    r.scanSteps = 3;
    NodeId bin = r.folder(0, "$RECYCLE.BIN");
    NodeId i = r.file(bin, "$IX1.txt");
    r.nodes[std::size_t(i)].data = v1Index("C:\\a\\b.txt");
    NodeId data = r.file(bin, "$RX1.txt");

    RecordingObserver obs;
    ScanDriver driver;
    std::promise<ScanOutcome> done;
    // The callback fulfils the promise from the worker, so get() blocks until the outcome exists;
    // join then lets running() report false.
    ASSERT_TRUE(driver.start(r, ScanOptions{ScanMode::Standard}, obs,
                             [&](const ScanOutcome& o) { done.set_value(o); }));
    ScanOutcome o = done.get_future().get();
    driver.join();
    EXPECT_FALSE(driver.running());
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.recycleNamesRestored, 1u);
    EXPECT_EQ(r.info(data).name, "b.txt");
    EXPECT_EQ(obs.texts().back(), "Scanning processing done.Select save button to save the data.");
    EXPECT_EQ(r.stepsDone.load(), 3);
}

// runScan works on the caller's thread with its own ScanControl; on failure the failure text is
// the only observer text, with no done message.
TEST(ScanDriver, FailedScanEndsWithoutTheCommonEnd) {
    FakeReader r;
    r.failScan = true;
    RecordingObserver obs;
    ScanControl control;
    ScanOutcome o = runScan(r, ScanOptions{ScanMode::Standard}, obs, control);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.failureText, "Selected Drive is not in Fat32 Format");
    EXPECT_EQ(obs.texts(), std::vector<std::string>{"Selected Drive is not in Fat32 Format"});
}

// The worker pauses itself at step 1 and signals; the test sets a flag and resumes. The
// worker can only pass its next poll after the resume, so it must see the flag.
TEST(ScanDriver, PauseHoldsTheWorkerUntilResume) {
    FakeReader r;
    r.scanSteps = 4;
    ScanDriver driver;
    std::promise<void> paused;
    std::atomic<bool> resumed{false};
    bool sawFlagAfterPause = false;
    // pause is called from inside the worker's own step, so the worker blocks at its next poll,
    // before step 2 runs.
    r.onStep = [&](int step) {
        if (step == 1) {
            driver.pause();
            paused.set_value();
        }
        if (step == 2) sawFlagAfterPause = resumed.load();
    };
    RecordingObserver obs;
    ASSERT_TRUE(driver.start(r, ScanOptions{ScanMode::Standard}, obs));
    paused.get_future().wait();
    EXPECT_TRUE(driver.running());
    // The paused worker still counts as running, so a second start is refused.
    EXPECT_FALSE(driver.start(r, ScanOptions{ScanMode::Standard}, obs)) << "one worker at a time";
    // The flag is set before resume, so step 2 can only run after it and must read true.
    resumed = true;
    driver.resume();
    driver.join();
    EXPECT_TRUE(sawFlagAfterPause);
    EXPECT_EQ(r.stepsDone.load(), 4);
    auto t = obs.texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "Pause button pressed"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "Resume button pressed"), t.end());
}

// Stopping at step 2 of 1000 while paused leaves stepsDone at 2, yet the outcome is ok and stopped
// and the done text still comes last, so the common end also runs after a stop.
TEST(ScanDriver, StopWakesAPausedWorkerAndKeepsWhatWasGathered) {
    FakeReader r;
    r.scanSteps = 1000;
    ScanDriver driver;
    std::promise<void> paused;
    r.onStep = [&](int step) {
        if (step == 2) {
            driver.pause();
            paused.set_value();
        }
    };
    RecordingObserver obs;
    ASSERT_TRUE(driver.start(r, ScanOptions{ScanMode::Standard}, obs));
    paused.get_future().wait();
    driver.stop();
    driver.join();
    EXPECT_TRUE(driver.outcome().ok);
    EXPECT_TRUE(driver.outcome().stopped);
    EXPECT_EQ(r.stepsDone.load(), 2);
    EXPECT_FALSE(driver.control().stopping()) << "the stop must not carry over";
    auto t = obs.texts();
    EXPECT_NE(std::find(t.begin(), t.end(),
                        "stop button pressed.Please wait for the process to be stopped."),
              t.end());
    EXPECT_EQ(t.back(), "Scanning processing done.Select save button to save the data.");
}

// A task gets the same ScanControl as a scan; its poll turns true once stop is requested, and the
// finished callback runs after the task returns.
TEST(ScanDriver, TasksShareTheWorkerAndItsStop) {
    ScanDriver driver;
    RecordingObserver obs;
    std::promise<void> started;
    std::promise<void> finished;
    bool sawStop = false;
    ASSERT_TRUE(driver.startTask(
        [&](ScanControl& c) {
            started.set_value();
            while (!c.poll()) std::this_thread::yield();
            sawStop = true;
        },
        obs, [&] { finished.set_value(); }));
    started.get_future().wait();
    EXPECT_TRUE(driver.running());
    driver.stop();
    finished.get_future().wait();
    driver.join();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(driver.running());
    EXPECT_FALSE(driver.control().stopping());
}

}  // namespace
}  // namespace mudlark
