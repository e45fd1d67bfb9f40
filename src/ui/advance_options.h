// The advanced-options page ("ADVANCE OPTIONS"): the way into the advanced scan of a damaged
// NTFS, FAT16, FAT32 or exFAT volume, whose boot sector is not trusted. On a worker it
// searches the volume for copies of the MFT, allocation tables and exFAT cluster heaps (with
// progress, Pause, Resume and Stop), then offers what it found in drop-down lists with the
// possible cluster sizes. Next opens the scan page, which reads the volume in advanced mode
// from the chosen candidate (scanOptions()). Back, the exit button and closing the window
// stop the search and wait for it.
#pragma once

#include <vector>

#include "results/scan_driver.h"
#include "ui/advanced_choices.h"
#include "ui/wizard_page.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace mudlark::ui {

class ScanObserverBridge;

class advanceOptions : public WizardPage {
    Q_OBJECT
  public:
    explicit advanceOptions(WizardPage* creator);
    ~advanceOptions() override;

    AdvancedKind kind() const { return kind_; }
    const VolumeEntry& volume() const { return volume_; }
    std::int64_t maxCandidates() const { return maxCandidates_; }
    bool searchRunning() const { return driver_.running(); }
    const CandidateLists& candidates() const { return lists_; }
    // The options for the advanced scan from the current choices (mode Standard when nothing
    // usable is chosen).
    ScanOptions scanOptions() const;
    bool choiceComplete() const;

    QComboBox* candidateList() const { return tables_; }
    QComboBox* clusterList() const { return cluster_; }
    QComboBox* heapList() const { return heaps_; }
    QLabel* candidateLabel() const { return tablesLabel_; }
    QLabel* clusterLabel() const { return clusterLabel_; }
    QLabel* heapLabel() const { return heapsLabel_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }

    void releaseBeforeLeaving() override;

  signals:
    // The search ended and the lists show what it found.
    void searchFinished();

  public slots:
    void onNext() override;
    void onPause();
    void onResume();
    void onStop();

  private:
    void startSearch();
    void searchEnded();
    void fillClusterList();
    void showWorkerControls(bool on);
    void stopAndJoin();

    VolumeEntry volume_;
    AdvancedKind kind_ = AdvancedKind::None;
    std::int64_t maxCandidates_ = 3;
    ScanObserverBridge* observer_ = nullptr;
    std::vector<Candidate> found_;  // written by the worker, read after it ended
    CandidateLists lists_;
    ScanDriver driver_;
    bool leaving_ = false;

    QGroupBox* group_ = nullptr;
    QLabel* tablesLabel_ = nullptr;
    QLabel* tablesHint_ = nullptr;
    QLabel* heapsHint_ = nullptr;
    QComboBox* tables_ = nullptr;
    QLabel* clusterLabel_ = nullptr;
    QComboBox* cluster_ = nullptr;
    QLabel* clusterHint_ = nullptr;
    QLabel* heapsLabel_ = nullptr;
    QComboBox* heaps_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace mudlark::ui
