// The partition page: runs the partition search the scan-mode page asked for (the table scan
// at once, or the sector sweep on a worker with Stop), lists the volumes found, lets the user
// correct one by hand or add a custom volume, and hands the chosen volume on. The list logic
// is the engine's VolumeList; this page displays it and forwards the clicks.
#pragma once

#include <QPointer>
#include <memory>
#include <thread>

#include "base/scan_control.h"
#include "partition/partition.h"
#include "partition/volume_list.h"
#include "ui/drive_parsing_modes.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace mudlark::ui {

class PopulateDriveDlg : public WizardPage {
    Q_OBJECT
  public:
    PopulateDriveDlg(WizardPage* creator, PartitionSearchRequest request);
    ~PopulateDriveDlg() override;

    const PartitionSearchRequest& request() const { return request_; }
    const VolumeList& volumeList() const { return list_; }
    const VolumeEntry* selectedEntry() const override { return selectedEntry_; }
    bool searchRunning() const { return worker_.joinable() && !finished_; }
    // The sweep's stop and pause gate (Stop sets it; tests may pause it before the sweep
    // starts, which happens once the page is shown in the event loop).
    ScanControl& scanControl() { return control_; }

    QTreeWidget* list() const { return listView_; }
    QPushButton* filterButton() const { return filter_; }
    QPushButton* addCustomButton() const { return addCustom_; }
    QPushButton* stopButton() const { return stop_; }
    QCheckBox* customSettings() const { return custom_; }
    QLabel* selectedVolume() const { return selectedVolume_; }
    QLineEdit* startEdit() const { return start_; }
    QLineEdit* endEdit() const { return end_; }
    QComboBox* treatAs() const { return treatAs_; }
    QPushButton* startUp() const { return startUp_; }
    QPushButton* startDown() const { return startDown_; }

    void releaseBeforeLeaving() override;

  signals:
    void rowsChanged();
    void searchFinished();

  public slots:
    void onNext() override;
    void onStop();
    void onFilterEntries();
    void onAddCustomVolume();
    void onCustomSettings();

  private:
    void runStandardSearch();
    void startAdvancedSearch();
    void sweepEnded();
    void showRows();
    void onRowSelected();
    void onRowClicked();
    void setCustomGroupEnabled(bool on);
    void stopWorker();

    class Observer;
    PartitionSearchRequest request_;
    VolumeList list_;
    VolumeEntry* selectedEntry_ = nullptr;
    std::unique_ptr<Partition> finder_;
    std::unique_ptr<Observer> observer_;
    ScanControl control_;
    std::thread worker_;
    bool finished_ = false;
    bool stopPressed_ = false;  // Stop was pressed during the running sweep

    QTreeWidget* listView_;
    QPushButton* filter_;
    QPushButton* addCustom_;
    QPushButton* stop_;
    QCheckBox* custom_;
    QLabel* selectedVolumeLabel_;
    QLabel* selectedVolume_;
    QLabel* startLabel_;
    QLabel* endLabel_;
    QLabel* treatAsLabel_;
    QLineEdit* start_;
    QLineEdit* end_;
    QPushButton* startUp_;
    QPushButton* startDown_;
    QPushButton* endUp_;
    QPushButton* endDown_;
    QComboBox* treatAs_;
};

}  // namespace mudlark::ui
