// The raw recovery page (151): loads signature definitions (the default file, a chosen one or
// both), carves the volume chosen on the partition page on a worker with Pause, Resume and
// Stop, lists the carved files by category in a check-box tree with a file list beside it,
// and saves the checked files through the common save walk.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/scan_control.h"
#include "raw/carve_results.h"
#include "raw/carver.h"
#include "results/save_walk.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mudlark::ui {

class ScanObserverBridge;

inline const QString kZeroSizeVolumeText = QStringLiteral("zero size volume..");
inline const QString kSelectItemText = QStringLiteral("Please Select item from tree to save");
inline const QString kProcessingText = QStringLiteral("Processing.....");
inline const QString kProcessingDoneText = QStringLiteral("Processing done");
inline const QString kRawStopText =
    QStringLiteral("Stop button pressed.Please wait for the process to stop");

// The "..." of the path box and the output folder of Save; tests replace them.
using RawPathChooser = std::function<QString(QWidget* parent)>;
RawPathChooser setRawDefinitionChooser(RawPathChooser chooser);
RawPathChooser setRawOutputChooser(RawPathChooser chooser);

class RawRecoveryDialog : public WizardPage {
    Q_OBJECT
  public:
    explicit RawRecoveryDialog(WizardPage* creator);
    ~RawRecoveryDialog() override;

    // Where the default definitions are looked for ("FileSetting.txt" beside the program).
    void setDefaultDefinitionPath(const QString& p) { defaultPath_ = p; }
    const QString& defaultDefinitionPath() const { return defaultPath_; }

    bool running() const { return worker_.joinable() && !finished_; }
    bool backAllowed() const override { return !running(); }
    void releaseBeforeLeaving() override;
    const CarveResults* results() const { return results_.get(); }
    const SaveSummary& lastSave() const { return lastSave_; }

    QLineEdit* pathBox() const { return path_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* parseButton() const { return parse_; }
    QCheckBox* loadDefault() const { return loadDefault_; }
    QPushButton* settingsButton() const { return settings_; }
    QTreeWidget* tree() const { return tree_; }
    QTreeWidget* fileList() const { return list_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* saveButton() const { return save_; }

  signals:
    void carveFinished();
    void saveFinished();

  public slots:
    void onBrowse();
    void onParse();
    void onPause();
    void onResume();
    void onStop();
    void onSave();
    void onSettings();

  private:
    void showWorkerControls(bool on);
    void addFile(const CarvedFile& f);
    void carveEnded();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onItemSelected();
    void stopAndJoin();

    QString defaultPath_;
    VolumeEntry volume_;
    std::unique_ptr<myJpg> engine_;
    std::unique_ptr<CarveResults> results_;
    ScanObserverBridge* observer_ = nullptr;
    ScanControl control_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    bool leaving_ = false;
    SaveSummary lastSave_;
    QTreeWidgetItem* root_ = nullptr;

    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* parse_ = nullptr;
    QCheckBox* loadDefault_ = nullptr;
    QPushButton* settings_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace mudlark::ui
