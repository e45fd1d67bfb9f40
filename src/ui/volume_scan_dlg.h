// The scan page ("VOLUME-SCAN"): reads the chosen volume with the reader of its file system on
// a worker (with progress, Pause, Resume and Stop), then shows the result as a folder tree
// beside a six-column file list, and offers Save and Search.
//
// One worker at a time runs on the page: the scan, then a save run or a search. They share
// the volume's sector reader, so while one runs Save and Search answer "Please wait for other
// process to complete", and the tree is disabled while a save or a search walks the records.
// Back, the exit button and closing the window stop the worker and wait for it first.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "results/name_search.h"
#include "results/result_tree.h"
#include "results/save_walk.h"
#include "results/scan_driver.h"
#include "results/tree_counts.h"
#include "ui/list_filter.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;

namespace mudlark::ui {

class CXHtmlTree;
class CCheckListCtrl;
class ScanObserverBridge;
class PreviewPane;

inline const QString kChooseFolderTitle = QStringLiteral("Please choose a folder.");
inline constexpr const char* kNotValidDriveStatus = "Not a valid Drive .Go back";
inline constexpr const char* kNotValidDriveMessage = "not a valid drive.";
inline constexpr const char* kRestartProgramText =
    "Please Restart the program to re begin necessary initialization...";
inline constexpr const char* kAllThreadsStoppedText = "All thread Stopped";

// The folder browser of Save and of the double-click on a file: the chosen folder, or empty
// when the user cancelled. Replaceable so that tests never block on a dialog.
using FolderChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
FolderChooser setFolderChooser(FolderChooser chooser);  // empty: QFileDialog

// Where the page gets the reader for a file system; the engine's makeReader unless a test
// puts a reader of its own in place.
using ReaderFactory = std::function<std::unique_ptr<FsReader>(const std::string& fileSystem)>;
ReaderFactory setReaderFactory(ReaderFactory factory);  // empty: makeReader

class VolumeScanDlg : public WizardPage {
    Q_OBJECT
  public:
    explicit VolumeScanDlg(WizardPage* creator);
    ~VolumeScanDlg() override;

    int scanMode() const { return scanMode_; }
    const VolumeEntry& volume() const { return volume_; }
    // True from start-up until the scan worker ended (stays true when no reader exists).
    bool scanRunning() const { return scanRunning_; }
    // A worker (scan, save run or search) is running.
    bool workerRunning() const { return driver_.running(); }
    bool listHoldsResults() const { return listHoldsResults_; }
    FsReader* currentReader() const { return reader_.get(); }
    ResultTree* resultTree() const { return tree_.get(); }
    const ScanOutcome& scanOutcome() const { return driver_.outcome(); }
    // Totals of the last save run (or single-file save).
    const SaveSummary& lastSave() const { return lastSave_; }
    // What the last scan found (and kept, when it was stopped).
    const TreeCounts& scanCounts() const { return counts_; }
    const SearchOutcome& lastSearch() const { return lastSearch_; }

    // One thing Save writes: a file or a whole folder, below the folders it lies in (their
    // names from the volume root down).
    struct SavePick {
        NodeId node = kNoNode;
        bool folder = false;
        std::vector<std::string> parents;
    };
    // The checked items: fully checked folders whole (not their items one by one), checked
    // files, or the checked search hits while the list holds search results.
    std::vector<SavePick> checkedPicks() const;

    CXHtmlTree* tree() const { return treeCtrl_; }
    CCheckListCtrl* list() const { return list_; }
    QLineEdit* volumeData() const { return volumeData_; }
    QLineEdit* searchBox() const { return searchBox_; }
    QLineEdit* outputFolder() const { return outputFolder_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    // The counts line: found after a scan, hits after a search, done/total while saving.
    QLabel* countsLabel() const { return countsLabel_; }
    QLineEdit* filterBox() const { return filterBox_; }
    QCheckBox* deletedOnlyBox() const { return deletedOnly_; }
    QComboBox* typeGroupBox() const { return typeBox_; }
    PreviewPane* preview() const { return preview_; }
    // Shows the preview of a file (nothing for a folder; a note while a worker runs).
    void showPreview(NodeId node);

    // The tree item of a result-tree item (null when it is not shown).
    QTreeWidgetItem* widgetItem(ItemId id) const;
    ItemId itemId(QTreeWidgetItem* item) const;

    void releaseBeforeLeaving() override;

  signals:
    // The scan worker ended and the page shows its result (or its failure).
    void scanFinished();
    void saveFinished();
    void searchFinished();

  public slots:
    void onPause();
    void onResume();
    void onStop();
    void onSave();
    void onSearch();
    // Creates the children of a folder item the first time it is opened.
    void openFolderItem(QTreeWidgetItem* item);
    void onLabelClicked(QTreeWidgetItem* item);
    void onDoubleClicked(QTreeWidgetItem* item);
    // A double-click on a file's row saves that file, as in the tree.
    void onListDoubleClicked(QTreeWidgetItem* row);

  protected:
    // Enter and Escape do nothing on this page (not the exit button, not the close question).
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void buildControls();
    void startScan();
    void scanEnded();
    void saveEnded();
    void searchEnded();
    void showWorkerControls(bool on);
    void setBusyLook(bool busy);
    void stopAndJoin();
    void fillTree();
    QTreeWidgetItem* addWidgetItem(ItemId id, QTreeWidgetItem* parent);
    void listRowsOf(const std::vector<ListRow>& rows, bool allColumns);
    QTreeWidgetItem* listItemFor(const ListRow& row, bool allColumns) const;
    void appendListRows(const std::vector<ListRow>& rows, bool allColumns);
    void clearList();
    void onListItemChanged(QTreeWidgetItem* row, int column);
    void saveSingleFile(NodeId node);
    void startSaveRun(std::vector<SavePick> picks, const TreeCounts& total, const QString& folder);
    void collectPicks(QTreeWidgetItem* item, std::vector<std::string>& parents,
                      std::vector<SavePick>& out) const;
    void setPaused(bool paused);
    ListFilter filter() const;
    bool rowAccepted(QTreeWidgetItem* row) const;
    void applyFilter();
    QString chooseOutputFolder();
    void setProgressRange(qint64 low, qint64 high);
    void setProgressPosition(qint64 pos);

    VolumeEntry volume_;
    int scanMode_ = -1;
    std::unique_ptr<FsReader> reader_;
    std::unique_ptr<ResultTree> tree_;
    std::vector<QTreeWidgetItem*> widgets_;  // by ItemId
    ScanObserverBridge* observer_ = nullptr;
    ScanDriver driver_;  // declared after the reader: destroyed (and joined) first
    SaveSummary lastSave_;
    SearchOutcome lastSearch_;
    TreeCounts counts_;
    TreeCounts saveTotal_;
    bool scanRunning_ = false;
    bool leaving_ = false;  // Back, exit or close: results that arrive now are dropped
    bool listHoldsResults_ = false;
    bool fillingList_ = false;
    bool headerToggling_ = false;
    qint64 progressScale_ = 1;

    CXHtmlTree* treeCtrl_ = nullptr;
    CCheckListCtrl* list_ = nullptr;
    QLineEdit* volumeData_ = nullptr;
    QLineEdit* searchBox_ = nullptr;
    QLineEdit* outputFolder_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* countsLabel_ = nullptr;
    QLineEdit* filterBox_ = nullptr;
    QCheckBox* deletedOnly_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    PreviewPane* preview_ = nullptr;
};

}  // namespace mudlark::ui
