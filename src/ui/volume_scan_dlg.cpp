/*
 * Runs the last wizard page. It takes the volume and mode from the pages before it and starts a
 * scan worker through driver_; when the worker ends it builds a ResultTree and mirrors it into the
 * tree control, whose clicks fill the file list and preview. Search and save run later as tasks on
 * the same driver_, reader_ and observer_, so every entry point first checks scanRunning_ or
 * driver_.running(). Each worker's end is posted back as a queued call that joins the worker,
 * flushes the observer and updates the page; leaving_ turns those calls into no-ops.
 */
#include "ui/volume_scan_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "fs/common/text.h"
#include "fs/registry.h"
#include "results/name_search.h"
#include "ui/advance_options.h"
#include "ui/check_list_ctrl.h"
#include "ui/file_preview.h"
#include "ui/list_filter.h"
#include "ui/output_folder_check.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/scan_observer.h"
#include "ui/shell_icons.h"
#include "ui/ui_hooks.h"
#include "ui/xhtml_tree.h"

namespace mudlark::ui {
namespace {

// Roles start above Qt::UserRole so they never clash with Qt's display, check or icon roles.
constexpr int kItemRole = Qt::UserRole + 1;      // tree items and list rows: the ItemId
constexpr int kRowCheckRole = Qt::UserRole + 2;  // list rows: the check state last seen
constexpr int kNodeRole = Qt::UserRole + 3;      // list rows: the reader's node
constexpr int kPathRole = Qt::UserRole + 4;      // search rows: the path below the volume item
constexpr int kFolderRole = Qt::UserRole + 5;    // list rows: a folder (listed first)
constexpr int kDeletedRole = Qt::UserRole + 6;   // list rows: deleted
constexpr int kSortRole = Qt::UserRole + 7;      // columns 1-4: the raw time or the size

// A list row that sorts by what its texts mean: times and sizes by value, names ignoring
// case, folders before files in either order.
class ListRowItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Rows are compared in the view's sort column; column 0, and ties in columns 1 to 4, fall back
    // to the name ignoring case, so "A.txt" sorts before "b.txt".
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* view = treeWidget();
        const int column = view ? view->sortColumn() : 0;
        // With no view the row sorts as column 0 ascending.
        const bool ascending = !view || view->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        const bool folder = data(0, kFolderRole).toBool();
        const bool otherFolder = other.data(0, kFolderRole).toBool();
        // A descending sort puts greater rows first. So, asked whether it is less than a folder, a
        // file answers true there, which puts the folder ahead. In ascending order the folder
        // itself answers true.
        if (folder != otherFolder) return ascending ? folder : otherFolder;
        if (column >= 1 && column <= 4) {
            const QVariant a = data(column, kSortRole), b = other.data(column, kSortRole);
            if (a.isValid() != b.isValid()) return !a.isValid();  // unknown first
            // Equal values fall through to the name comparison below.
            if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
        } else if (column == 5) {
            // The attribute text compares case-sensitively, and its ties are not broken by name.
            return text(5) < other.text(5);
        }
        return QString::compare(text(0), other.text(0), Qt::CaseInsensitive) < 0;
    }
};

// Registers how to make this page for kScanPage; the page asking for it becomes its creator.
const PageRegistrar kRegistrar(kScanPage, [](WizardPage& creator) {
    return std::make_unique<VolumeScanDlg>(&creator);
});

// While empty, chooseOutputFolder opens the real folder dialog.
FolderChooser& chooserSlot() {
    static FolderChooser c;
    return c;
}

// While empty, startScan uses makeReader for the volume's file system.
ReaderFactory& factorySlot() {
    static ReaderFactory f;
    return f;
}

ScanMode toScanMode(int mode) {
    // 2 gives Advanced and 3 gives Deep; 1 and any other value give Standard.
    return mode == 2 ? ScanMode::Advanced : mode == 3 ? ScanMode::Deep : ScanMode::Standard;
}

QIcon iconFor(const std::string& iconKey) {
    static QHash<QString, QIcon> cache;
    // The placeholder's key gets no icon at all.
    if (iconKey == kPlaceholderIconKey) return {};
    QString key = QString::fromStdString(iconKey);
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    CUseShGetFileInfo& icons = shellIcons();
    // Any other key is treated as an extension, so "jpg" asks the shared icon list for "x.jpg".
    // The cache means the icon list is asked once per key.
    QIcon icon = iconKey == kFolderIconKey
                     ? icons.icon(icons.folderIconIndex())
                     : icons.icon(icons.fileIconIndex(QStringLiteral("x.") + key));
    cache.insert(key, icon);
    return icon;
}

// Failed and damaged files of a save run, so that nothing is lost silently.
void reportProblems(const SaveSummary& s) {
    // A clean summary shows nothing.
    if (s.clean()) return;
    std::string text;
    if (!s.failures.empty())
        text += std::to_string(s.failures.size()) + " file(s) could not be saved:\n";
    std::size_t shown = 0;
    for (const SaveProblem& p : s.failures) {
        // At most the first ten paths of each kind are listed, while the counts give the full
        // number: 25 failures show "25 file(s) could not be saved" above ten lines.
        if (++shown > 10) break;
        text += p.path + ": " + p.reason + "\n";
    }
    if (!s.damaged.empty())
        text += std::to_string(s.damaged.size()) + " file(s) were saved only in part:\n";
    shown = 0;
    for (const SaveProblem& p : s.damaged) {
        if (++shown > 10) break;
        text += p.path + ": " + p.reason + "\n";
    }
    showMessage(text, MessageIcon::Warning);
}

// "1:05" or "1:02:05"
std::string durationText(double seconds) {
    // Rounds to the nearest second and clamps negatives to zero: 65.4 gives 65, shown as "1:05";
    // 3725 gives "1:02:05".
    const long long t = seconds < 0 ? 0 : (long long)(seconds + 0.5);
    char b[40];
    if (t >= 3600)
        std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(b, sizeof b, "%lld:%02lld", t / 60, t % 60);
    return b;
}

// The counts line while a save runs: done out of total, speed and time left.
std::string saveProgressText(std::uint64_t files, std::uint64_t totalFiles, std::uint64_t bytes,
                             std::uint64_t totalBytes, double seconds) {
    std::string t = "Saved " + std::to_string(files) + " of " + std::to_string(totalFiles) +
                    " files, " + formatSizeText(bytes) + " of " + formatSizeText(totalBytes);
    // Speed and time left appear only after 0.2 s and some bytes, so no rate comes from a
    // near-zero time. Example: 10 MB in 2 s is 5 MB/s, and 30 MB still to write shows "0:06 left".
    if (seconds > 0.2 && bytes > 0) {
        const double speed = double(bytes) / seconds;
        t += ", " + formatSizeText(std::uint64_t(speed)) + "/s";
        if (totalBytes > bytes)
            t += ", " + durationText(double(totalBytes - bytes) / speed) + " left";
    }
    return t;
}

// The path of a search hit below the volume item, split into its folder names and its name.
std::vector<std::string> splitPath(const std::string& path) {
    // Empty segments are skipped: "/docs//a.txt" gives {"docs", "a.txt"}.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

}  // namespace

// Returns the replaced chooser so the caller can restore it; an empty one brings back the real
// dialog.
FolderChooser setFolderChooser(FolderChooser chooser) {
    FolderChooser old = std::move(chooserSlot());
    chooserSlot() = std::move(chooser);
    return old;
}

// Returns the replaced factory; only scans started after the call use the new one.
ReaderFactory setReaderFactory(ReaderFactory factory) {
    ReaderFactory old = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return old;
}

// The observer is parented to the page, so it lives as long as the page does.
VolumeScanDlg::VolumeScanDlg(WizardPage* creator)
    : WizardPage(kScanPage, creator, QStringLiteral("Volume Scan")),
      observer_(new ScanObserverBridge(this)) {
    // The volume and the mode come from the recovery-mode page, which is the creator, or in
    // advanced mode the creator of the advanced-options page.
    scanMode_ = 1;
    bool found = false;
    // The mode starts as 1. The nearest recovery-mode page up the creator chain supplies the
    // volume and mode, and the loop stops at the first one found.
    for (WizardPage* p = creator; p && !found; p = p->creator()) {
        if (auto* modes = qobject_cast<ParceModeNtfsDlg*>(p)) {
            volume_ = modes->volume();
            scanMode_ = modes->recoveryMode();
            found = true;
        }
    }
    // With no recovery-mode page, the creator's own selected entry is scanned when it has one.
    if (!found && creator && creator->selectedEntry()) volume_ = *creator->selectedEntry();
    // Coming straight from the advanced-options page always means mode 2, whatever the
    // recovery-mode page chose.
    if (creator && creator->pageId() == kAdvancedOptionsPage) scanMode_ = 2;

    // The controls must exist before startScan, which writes into the status label, the buttons
    // and the volume field.
    buildControls();
    startScan();
}

VolumeScanDlg::~VolumeScanDlg() {
    // Set before stopping, so a queued end that still arrives does nothing; stopAndJoin then
    // waits, because every worker lambda captures this.
    leaving_ = true;
    stopAndJoin();
}

void VolumeScanDlg::buildControls() {
    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(new QLabel(QStringLiteral("Volume Data:")));
    volumeData_ = new QLineEdit;
    volumeData_->setObjectName(QStringLiteral("volumeData"));
    volumeData_->setReadOnly(true);
    volumeRow->addWidget(volumeData_, 1);
    outputFolder_ = new QLineEdit;  // filled by the folder browser; not shown
    outputFolder_->setObjectName(QStringLiteral("outputFolder"));
    outputFolder_->setVisible(false);
    volumeRow->addWidget(outputFolder_);
    body()->addLayout(volumeRow);

    treeCtrl_ = new CXHtmlTree;
    treeCtrl_->setObjectName(QStringLiteral("resultTree"));
    treeCtrl_->initialize();
    treeCtrl_->setSmartCheck(true);
    treeCtrl_->setReadOnly(false);
    treeCtrl_->setShowImages(true);
    list_ = new CCheckListCtrl;
    list_->setObjectName(QStringLiteral("fileList"));
    list_->setHeaderLabels({QStringLiteral("File(s) List"), QStringLiteral("Creation Time"),
                            QStringLiteral("Access Time"), QStringLiteral("Modification Time"),
                            QStringLiteral("Size"), QStringLiteral("Attribute")});
    list_->initCheckHeader();
    list_->setSortable(true);
    // The name takes the free width; the other columns keep theirs.
    list_->header()->setStretchLastSection(false);
    list_->header()->setMinimumSectionSize(60);
    // Starting widths of the six columns; column 0 then stretches to fill the rest.
    const int widths[] = {200, 150, 150, 150, 80, 70};
    for (int c = 0; c < 6; ++c) list_->setColumnWidth(c, widths[c]);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    // The filter row above the list.
    filterBox_ = new QLineEdit;
    filterBox_->setObjectName(QStringLiteral("filterBox"));
    filterBox_->setPlaceholderText(QStringLiteral("Filter: name or *.jpg"));
    filterBox_->setClearButtonEnabled(true);
    deletedOnly_ = new QCheckBox(QStringLiteral("Deleted only"));
    deletedOnly_->setObjectName(QStringLiteral("deletedOnly"));
    typeBox_ = new QComboBox;
    typeBox_->setObjectName(QStringLiteral("typeGroup"));
    // The entries are added in the order of kTypeGroupNames, because filter() turns the combo
    // index straight into a TypeGroup.
    for (const char* name : kTypeGroupNames) typeBox_->addItem(QString::fromLatin1(name));
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->addWidget(filterBox_, 1);
    filterRow->addWidget(typeBox_);
    filterRow->addWidget(deletedOnly_);
    auto* listPane = new QWidget;
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addLayout(filterRow);
    listLayout->addWidget(list_, 1);
    // A change to any of the three filter controls re-filters every row at once.
    connect(filterBox_, &QLineEdit::textChanged, this, &VolumeScanDlg::applyFilter);
    connect(deletedOnly_, &QCheckBox::toggled, this, &VolumeScanDlg::applyFilter);
    connect(typeBox_, &QComboBox::currentIndexChanged, this, &VolumeScanDlg::applyFilter);

    auto* split = new QSplitter;
    split->addWidget(treeCtrl_);
    split->addWidget(listPane);
    preview_ = new PreviewPane;
    split->addWidget(preview_);
    split->setStretchFactor(2, 1);
    split->setSizes({200, 780, 200});
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    body()->addWidget(split, 1);

    auto* actions = new QHBoxLayout;
    searchBox_ = new QLineEdit;
    searchBox_->setObjectName(QStringLiteral("searchBox"));
    searchBox_->setPlaceholderText(QStringLiteral("jpg|png"));
    search_ = new QPushButton(QStringLiteral("Search"));
    search_->setObjectName(QStringLiteral("search"));
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("save"));
    pause_ = new QPushButton(QStringLiteral("Pause"));
    pause_->setObjectName(QStringLiteral("pause"));
    resume_ = new QPushButton(QStringLiteral("Resume"));
    resume_->setObjectName(QStringLiteral("resume"));
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setObjectName(QStringLiteral("stop"));
    // No button becomes the default when focused, so Enter in a text box presses none of them.
    for (QPushButton* b : {search_, save_, pause_, resume_, stop_}) b->setAutoDefault(false);
    auto* hint = new QLabel(QStringLiteral("* Use \"|\" to find multiple file type "));
    actions->addWidget(searchBox_, 1);
    actions->addWidget(search_);
    actions->addWidget(hint);
    actions->addStretch(1);
    actions->addWidget(pause_);
    actions->addWidget(resume_);
    actions->addWidget(stop_);
    actions->addWidget(save_);
    body()->addLayout(actions);
    sizeLabel_ = new QLabel;
    sizeLabel_->setObjectName(QStringLiteral("sizeLabel"));
    countsLabel_ = new QLabel;
    countsLabel_->setObjectName(QStringLiteral("countsLabel"));
    auto* infoRow = new QHBoxLayout;
    infoRow->addWidget(countsLabel_, 1);
    infoRow->addWidget(sizeLabel_);
    body()->addLayout(infoRow);

    nextButton()->setVisible(false);  // the last page of the chain
    backButton()->setText(QStringLiteral("Back"));

    connect(pause_, &QPushButton::clicked, this, &VolumeScanDlg::onPause);
    connect(resume_, &QPushButton::clicked, this, &VolumeScanDlg::onResume);
    connect(stop_, &QPushButton::clicked, this, &VolumeScanDlg::onStop);
    connect(save_, &QPushButton::clicked, this, &VolumeScanDlg::onSave);
    connect(search_, &QPushButton::clicked, this, &VolumeScanDlg::onSearch);
    connect(treeCtrl_, &QTreeWidget::itemExpanded, this, &VolumeScanDlg::openFolderItem);
    connect(treeCtrl_, &CXHtmlTree::labelClicked, this, &VolumeScanDlg::onLabelClicked);
    connect(treeCtrl_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { onDoubleClicked(item); });
    connect(list_, &QTreeWidget::itemChanged, this, &VolumeScanDlg::onListItemChanged);
    // Clearing or filling the list moves the current item, and no preview is made for those moves.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
        if (fillingList_) return;
        showPreview(row ? NodeId(row->data(0, kNodeRole).toLongLong()) : kNoNode);
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row, int) { onListDoubleClicked(row); });
    // The header's box sets every row but does not reach the tree.
    if (CCheckHeadCtrl* h = list_->checkHeader()) {
        // headerToggling_ is set when section 0 is pressed and cleared when the click or the box's
        // toggle is reported; while it is set, row check changes are not copied to the tree.
        connect(h, &QHeaderView::sectionPressed, this, [this](int s) {
            if (s == 0) headerToggling_ = true;
        });
        connect(h, &QHeaderView::sectionClicked, this, [this](int) { headerToggling_ = false; });
        connect(h, &CCheckHeadCtrl::checkBoxClicked, this,
                [this](bool) { headerToggling_ = false; });
    }

    // The observer emits on this thread, so these slots run on the user-interface thread even for
    // a worker's reports.
    connect(observer_, &ScanObserverBridge::rangeChanged, this, &VolumeScanDlg::setProgressRange);
    connect(observer_, &ScanObserverBridge::positionChanged, this,
            &VolumeScanDlg::setProgressPosition);
    connect(observer_, &ScanObserverBridge::statusChanged, statusLabel(), &QLabel::setText);
    connect(observer_, &ScanObserverBridge::sizeTextChanged, sizeLabel_, &QLabel::setText);
    // Search hits arrive in batches and are appended with all their columns.
    connect(observer_, &ScanObserverBridge::rowsReady, this,
            [this](const std::vector<ListRow>& rows) { appendListRows(rows, true); });
}

void VolumeScanDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Return, Enter and Escape are taken here and never reach WizardPage's handling.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            WizardPage::keyPressEvent(event);
    }
}

// ---- the scan ----

void VolumeScanDlg::startScan() {
    // Set first, and left set when no reader can be made, so Save and Search then refuse to start.
    scanRunning_ = true;
    backButton()->setEnabled(false);
    showWorkerControls(false);
    volumeData_->setText(
        QString::fromStdString(volume_.rootPath.empty() ? volume_.devicePath : volume_.rootPath));
    // The lowercased, trimmed name is used only for the comparisons below; the reader is made from
    // the name as given.
    const std::string fs = toLowerAscii(trim(volume_.fileSystem));
    reader_ = factorySlot() ? factorySlot()(volume_.fileSystem) : makeReader(volume_.fileSystem);
    if (!reader_) {
        // scanRunning stays set: Save and Search answer that a process is running.
        statusLabel()->setText(QString::fromLatin1(kNotValidDriveStatus));
        backButton()->setEnabled(true);
        // Queued, so the message box opens after the constructor has returned and the page is in
        // place.
        QMetaObject::invokeMethod(
            this, [] { showMessage(kNotValidDriveMessage); }, Qt::QueuedConnection);
        return;
    }
    if (fs == "ntfs") statusLabel()->setText(QStringLiteral("ntfs partition selected...."));
    if (fs == "hfs+") statusLabel()->setText(QStringLiteral("HFS+ partition selected...."));

    MudlarkState& state = sharedState();
    if (!state.reader) {
        // Nothing can be read; Back stays usable so the user can start over.
        reader_.reset();
        backButton()->setEnabled(true);
        QMetaObject::invokeMethod(
            this, [] { showMessage(kRestartProgramText); }, Qt::QueuedConnection);
        return;
    }
    // A mounted volume is read through its own device (HFS+ and the advanced FAT scans read
    // through the reader their earlier page opened).
    const bool fatFamily =
        fs == "fat32" || fs == "fat16" || fs == "fat" || fs == "fat64" || fs == "exfat";
    if (state.isVolumeSelected && fs != "hfs+" && !(fatFamily && scanMode_ == 2))
        openSource(*state.reader, volume_.devicePath);
    // The volume starts startSector * 512 bytes in, worked out in 64 bits: sector 2048 gives byte
    // 1048576.
    reader_->attach(VolumeView(state.reader.get(), std::uint64_t(volume_.startSector) * 512),
                    volume_);
    ScanOptions options;
    // In advanced mode the advanced-options page below says where to start from.
    if (auto* advanced = qobject_cast<advanceOptions*>(creator()))
        options = advanced->scanOptions();
    // Mode, formatted flag and root name always come from this page and the shared state,
    // replacing whatever the advanced page set.
    options.mode = toScanMode(scanMode_);
    options.formatted = state.isDriveFormatted;
    options.rootName = state.rootName;

    showWorkerControls(true);
    // The end callback runs on the worker, so it only posts scanEnded to this thread.
    driver_.start(*reader_, options, *observer_, [this](const ScanOutcome&) {
        QMetaObject::invokeMethod(
            this, [this] { scanEnded(); }, Qt::QueuedConnection);
    });
}

void VolumeScanDlg::scanEnded() {
    // A queued end that arrives after releaseBeforeLeaving or the destructor does nothing.
    if (leaving_) return;
    // Joined before reading the outcome, which the worker wrote.
    driver_.join();
    // Flushed before the final texts are set, so a worker status still pending cannot overwrite
    // them.
    observer_->flush();
    const ScanOutcome& outcome = driver_.outcome();
    showWorkerControls(false);
    backButton()->setEnabled(true);
    if (outcome.ok) {
        // The common end: the tree with its expand placeholders (the recycle-bin names were
        // restored on the worker), then the message, once. A stopped scan says so, and what
        // it kept.
        tree_ = std::make_unique<ResultTree>(*reader_);
        tree_->build();
        fillTree();
        counts_ = countTree(*reader_);
        const std::string found = countsText(counts_);
        countsLabel_->setText(QString::fromStdString("Found: " + found));
        // A complete scan that found nothing says so (and points to the advanced mode where
        // the file system has one) instead of the ordinary end.
        std::string none =
            outcome.stopped ? std::string() : nothingFoundText(*reader_, "the advanced mode");
        // A stopped scan skips the nothing-found check. The first letter is capitalised so the
        // text can open a sentence.
        if (!none.empty()) none[0] = char(std::toupper(static_cast<unsigned char>(none[0])));
        const std::string text =
            outcome.stopped ? "Scan stopped. Kept what was found before the stop: " + found +
                                  ". Select save button to save the data."
            : none.empty() ? std::string(kScanDoneText)
                           : none;
        statusLabel()->setText(QString::fromStdString(text));
        scanRunning_ = false;
        // The box comes after the status text, so the label is already final while the box is
        // open.
        showMessage(text);
    } else {
        if (!outcome.failureText.empty())
            statusLabel()->setText(QString::fromStdString(outcome.failureText));
        // On failure with an empty failureText, the status label keeps what it last showed.
        scanRunning_ = false;
    }
    // Emitted on every end that leaving_ does not skip, whether the scan succeeded or failed.
    emit scanFinished();
}

void VolumeScanDlg::setPaused(bool paused) {
    // While the controls show, exactly one of Pause and Resume is enabled.
    pause_->setEnabled(!paused);
    resume_->setEnabled(paused);
}

void VolumeScanDlg::onPause() {
    // Pausing with no worker is ignored, so Resume is only enabled while something is paused.
    if (!driver_.running()) return;
    driver_.pause();
    setPaused(true);
}

void VolumeScanDlg::onResume() {
    // The enabled Resume button serves as the paused flag.
    if (!resume_->isEnabled()) return;  // nothing is paused
    driver_.resume();
    setPaused(false);
}

void VolumeScanDlg::onStop() {
    // Without a reader no worker was started.
    if (!reader_) return;
    driver_.stop();  // also wakes a paused worker
    // Both are disabled after Stop, so the worker cannot be paused again while it winds down.
    pause_->setEnabled(false);
    resume_->setEnabled(false);
}

void VolumeScanDlg::stopAndJoin() {
    // Stopping first makes a running worker end early; join alone would wait for it to finish on
    // its own.
    if (driver_.running()) driver_.stop();
    driver_.join();
}

void VolumeScanDlg::releaseBeforeLeaving() {
    // Read before stopping, because afterwards the driver no longer runs.
    bool wasRunning = driver_.running();
    leaving_ = true;
    stopAndJoin();
    if (wasRunning) statusLabel()->setText(QString::fromLatin1(kAllThreadsStoppedText));
}

void VolumeScanDlg::showWorkerControls(bool on) {
    // Until the worker reports a range the bar shows that work goes on (a busy bar), so every
    // scan shows progress, also one whose reader reports no positions.
    if (on) progressBar()->setRange(0, 0);
    progressBar()->setVisible(on);
    // Resets Pause to enabled and Resume to disabled for the next worker.
    setPaused(false);
    pause_->setVisible(on);
    resume_->setVisible(on);
    stop_->setVisible(on);
}

void VolumeScanDlg::setBusyLook(bool busy) {
    // Disabled while a save or search runs, so neither the tree's checks nor these buttons can
    // start or change a run.
    treeCtrl_->setEnabled(!busy);
    save_->setEnabled(!busy);
    search_->setEnabled(!busy);
}

void VolumeScanDlg::setProgressRange(qint64 low, qint64 high) {
    // A progress bar counts in int: large ranges are scaled down.
    if (high <= low) return;  // no measure: the bar stays busy
    // Example: high 5,000,000,000 over INT_MAX 2,147,483,647 gives 2, plus 1 is 3, so the bar ends
    // at 1,666,666,666. progressScale_ stays until the next accepted range and divides every
    // position.
    progressScale_ = high > INT_MAX ? high / INT_MAX + 1 : 1;
    progressBar()->setRange(int(low / progressScale_), int(high / progressScale_));
}

void VolumeScanDlg::setProgressPosition(qint64 pos) {
    // Uses the scale of the last accepted range; an ignored range leaves the earlier scale in
    // place.
    progressBar()->setValue(int(pos / progressScale_));
}

// ---- the result tree ----

QTreeWidgetItem* VolumeScanDlg::widgetItem(ItemId id) const {
    // Negative or unknown ids, and ids whose widget was removed, give null.
    return id >= 0 && std::size_t(id) < widgets_.size() ? widgets_[std::size_t(id)] : nullptr;
}

ItemId VolumeScanDlg::itemId(QTreeWidgetItem* item) const {
    if (!item) return kNoItem;
    QVariant v = item->data(0, kItemRole);
    // Items without the role give kNoItem.
    return v.isValid() ? ItemId(v.toInt()) : kNoItem;
}

QTreeWidgetItem* VolumeScanDlg::addWidgetItem(ItemId id, QTreeWidgetItem* parent) {
    const TreeItem& it = tree_->item(id);
    QTreeWidgetItem* w =
        treeCtrl_->insertItem(QString::fromStdString(it.text), iconFor(it.iconKey), parent);
    // When insertItem gives no item, neither this id nor its children get a widget.
    if (!w) return nullptr;
    w->setData(0, kItemRole, int(id));
    // widgets_ grows to fit the largest id seen; gaps stay null.
    if (std::size_t(id) >= widgets_.size()) widgets_.resize(std::size_t(id) + 1, nullptr);
    widgets_[std::size_t(id)] = w;
    if (it.deleted) treeCtrl_->setItemTextColour(w);
    // Recurses through every child the ResultTree holds for this id.
    for (ItemId c : tree_->children(id)) addWidgetItem(c, w);
    return w;
}

void VolumeScanDlg::fillTree() {
    // Widgets, the id map and the list are cleared together, so no old pointer or row outlives the
    // tree.
    treeCtrl_->deleteAllItems();
    widgets_.clear();
    clearList();
    if (!tree_ || tree_->root() == kNoItem) return;
    // Updates are held off while the whole tree is inserted, then drawn once.
    treeCtrl_->setUpdatesEnabled(false);
    QTreeWidgetItem* root = addWidgetItem(tree_->root(), nullptr);
    treeCtrl_->setUpdatesEnabled(true);
    // Expanding the root calls openFolderItem through itemExpanded, which returns at once unless
    // the root needs opening.
    if (root) root->setExpanded(true);
}

void VolumeScanDlg::openFolderItem(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    // Only a folder that still needs opening goes on; a second expand returns here.
    if (!tree_ || id == kNoItem || !tree_->needsOpening(id)) return;
    // New children take the folder's check mark.
    const bool checked = treeCtrl_->getCheck(item);
    // The placeholder's id is read before openFolder changes the children.
    const ItemId placeholder = tree_->children(id).front();
    tree_->openFolder(id);
    if (QTreeWidgetItem* p = widgetItem(placeholder)) {
        // The map entry is cleared before the widget is deleted, so widgetItem never hands out a
        // deleted item.
        widgets_[std::size_t(placeholder)] = nullptr;
        treeCtrl_->deleteItem(p);
    }
    treeCtrl_->setUpdatesEnabled(false);
    // The children are added by id from this copy of the list.
    const std::vector<ItemId> kids = tree_->children(id);
    for (ItemId c : kids) addWidgetItem(c, item);
    treeCtrl_->setUpdatesEnabled(true);
    if (checked) treeCtrl_->setCheck(item, true);
}

void VolumeScanDlg::onLabelClicked(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    if (!tree_ || id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    // Placeholders and items without a node do nothing, and the list keeps its rows.
    if (it.placeholder || it.node == kNoNode) return;
    if (it.folder) {
        openFolderItem(item);
        // An empty folder leaves the list unchanged.
        if (tree_->children(id).empty()) return;
        listRowsOf(tree_->listRows(id), true);
    } else {
        listRowsOf({tree_->listRow(id)}, true);
        showPreview(it.node);
    }
    // The list now mirrors tree items, so its check changes are copied back to the tree.
    listHoldsResults_ = false;
}

void VolumeScanDlg::onDoubleClicked(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    if (!tree_ || id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    if (it.placeholder || it.node == kNoNode) return;
    if (!it.folder) {
        // A double-clicked file is saved straight away.
        saveSingleFile(it.node);
        return;
    }
    openFolderItem(item);
    if (tree_->children(id).empty()) return;
    // Names and icons only.
    std::vector<ListRow> rows;
    for (ItemId c : tree_->children(id)) {
        const TreeItem& child = tree_->item(c);
        // Only files are listed: subfolders and the placeholder are skipped, and the rows carry no
        // times, size or attributes.
        if (child.folder || child.placeholder) continue;
        ListRow r;
        r.item = c;
        r.node = child.node;
        r.name = child.text;
        r.iconKey = child.iconKey;
        r.deleted = child.deleted;
        rows.push_back(std::move(r));
    }
    listRowsOf(rows, false);
    listHoldsResults_ = false;
}

// ---- the file list ----

void VolumeScanDlg::showPreview(NodeId node) {
    if (!reader_ || node == kNoNode) {
        preview_->clear();
        return;
    }
    // The reader serves one thread at a time: no reads while a worker uses it.
    if (driver_.running()) {
        preview_->showNote(
            QStringLiteral("The preview is shown when no scan, search or save runs."));
        return;
    }
    preview_->show(makePreview(*reader_, node));
}

void VolumeScanDlg::clearList() {
    // fillingList_ makes onListItemChanged and the current-item handler ignore what clear() sets
    // off.
    fillingList_ = true;
    list_->clear();
    fillingList_ = false;
}

QTreeWidgetItem* VolumeScanDlg::listItemFor(const ListRow& row, bool allColumns) const {
    QStringList cells{QString::fromStdString(row.name)};
    if (allColumns)
        cells << QString::fromStdString(row.created) << QString::fromStdString(row.accessed)
              << QString::fromStdString(row.modified) << QString::fromStdString(row.size)
              << QString::fromStdString(row.attributes);
    // Made whole before it joins the list, so that filling the list sends no change reports.
    auto* r = new ListRowItem(cells);
    r->setFlags(r->flags() | Qt::ItemIsUserCheckable);
    // Each row starts unchecked, and kRowCheckRole records that, so the first real toggle is seen
    // as a change.
    r->setCheckState(0, Qt::Unchecked);
    r->setIcon(0, iconFor(row.iconKey));
    r->setData(0, kItemRole, int(row.item));
    r->setData(0, kRowCheckRole, int(Qt::Unchecked));
    r->setData(0, kNodeRole, qlonglong(row.node));
    r->setData(0, kDeletedRole, row.deleted);
    // The folder flag and sort values need a node and a reader; without them the row sorts as a
    // file with unknown values.
    if (row.node != kNoNode && reader_) {
        const NodeInfo info = reader_->info(row.node);
        r->setData(0, kFolderRole, info.isFolder());
        if (allColumns) {
            const FileTimes t = reader_->fileTimes(row.node);
            // A time the file system lacks gets no sort value, so it sorts first in its column.
            if (t.created) r->setData(1, kSortRole, qlonglong(t.created->sec));
            if (t.accessed) r->setData(2, kSortRole, qlonglong(t.accessed->sec));
            if (t.modified) r->setData(3, kSortRole, qlonglong(t.modified->sec));
            r->setData(4, kSortRole, qlonglong(info.size));
        }
    }
    if (row.item == kNoItem) {
        // A search hit: its path below the volume item, for saving it where it lies.
        const std::string& rootName = sharedState().rootName;
        std::string path = row.name;
        // Only a leading rootName is removed: with rootName "VOL", the name "VOL/docs/a.txt" keeps
        // "/docs/a.txt", which splitPath later turns into docs and a.txt.
        if (path.compare(0, rootName.size(), rootName) == 0) path.erase(0, rootName.size());
        r->setData(0, kPathRole, QString::fromStdString(path));
    }
    // Deleted rows show their name in red.
    if (row.deleted) r->setForeground(0, QColor(255, 0, 0));
    return r;
}

void VolumeScanDlg::appendListRows(const std::vector<ListRow>& rows, bool allColumns) {
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    // Every row is built before any is added.
    for (const ListRow& r : rows) items.append(listItemFor(r, allColumns));
    fillingList_ = true;
    // One insertion for the whole batch, guarded so that its change signals are ignored.
    list_->addTopLevelItems(items);
    fillingList_ = false;
    // Only the new rows are tested; rows already listed keep the visibility applyFilter gave them.
    if (filter().active())
        for (QTreeWidgetItem* r : items) r->setHidden(!rowAccepted(r));
}

ListFilter VolumeScanDlg::filter() const {
    ListFilter f;
    f.pattern = filterBox_->text().trimmed().toStdString();
    f.deletedOnly = deletedOnly_->isChecked();
    // An empty combo reports -1, which becomes group 0.
    f.group = TypeGroup(std::max(0, typeBox_->currentIndex()));
    return f;
}

bool VolumeScanDlg::rowAccepted(QTreeWidgetItem* row) const {
    // Reads the filter controls again on each call.
    return filter().accepts(row->text(0).toStdString(), row->data(0, kDeletedRole).toBool());
}

void VolumeScanDlg::applyFilter() {
    // Built once for the whole pass instead of once per row.
    const ListFilter f = filter();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* r = list_->topLevelItem(i);
        r->setHidden(!f.accepts(r->text(0).toStdString(), r->data(0, kDeletedRole).toBool()));
    }
}

void VolumeScanDlg::listRowsOf(const std::vector<ListRow>& rows, bool allColumns) {
    clearList();
    appendListRows(rows, allColumns);
    list_->scrollToTop();  // a new folder starts at its first row
}

void VolumeScanDlg::onListItemChanged(QTreeWidgetItem* row, int column) {
    // Only column 0 has the check box; changes made while filling, and null rows, are ignored.
    if (column != 0 || fillingList_ || !row) return;
    const int state = int(row->checkState(0));
    if (row->data(0, kRowCheckRole).toInt() == state) return;  // another change of the row
    // This setData reports itemChanged again, which the comparison above then ignores.
    row->setData(0, kRowCheckRole, state);
    // The header's box sets every row but does not reach the tree.
    if (headerToggling_ || list_->settingAll() || listHoldsResults_) return;
    // Rows with no widget in the tree, such as search hits holding kNoItem, change nothing there.
    QTreeWidgetItem* item = widgetItem(ItemId(row->data(0, kItemRole).toInt()));
    if (item) treeCtrl_->setCheck(item, state == Qt::Checked);
}

// ---- saving ----

QString VolumeScanDlg::chooseOutputFolder() {
    // A folder on the disk being recovered is refused with the reason and asked for again
    // (a few times; then the save goes on as one without a folder).
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString folder;
        // The chooser starts from the last folder chosen, kept in the hidden outputFolder_ field.
        if (chooserSlot())
            folder = chooserSlot()(this, kChooseFolderTitle, outputFolder_->text());
        else
            folder = QFileDialog::getExistingDirectory(
                this, kChooseFolderTitle, outputFolder_->text(), QFileDialog::ShowDirsOnly);
        outputFolder_->setText(folder);
        // An empty answer means cancel and ends at once; a refused folder stays in the field as
        // the next starting point.
        if (folder.isEmpty() || outputFolderAllowed(folder)) return folder;
    }
    // After three refusals the field is cleared and the caller gets an empty folder.
    outputFolder_->clear();
    return {};
}

void VolumeScanDlg::collectPicks(QTreeWidgetItem* item, std::vector<std::string>& parents,
                                 std::vector<SavePick>& out) const {
    // parents holds the names from the volume item's children down to this item's parent.
    const ItemId id = itemId(item);
    if (id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    if (it.placeholder || it.node == kNoNode) return;
    // The low two bits of the state image decide: 2 takes the whole item, 3 on a folder descends
    // into its children, and any other value skips it. A checked file is taken whatever its image.
    const int image = treeCtrl_->stateImage(item) & 3;
    if (image == 2 || (!it.folder && treeCtrl_->getCheck(item))) {
        // Wholly checked: the folder with everything below it, opened or not.
        out.push_back({it.node, it.folder, parents});
        return;
    }
    if (image != 3 || !it.folder) return;
    // Pushed for the children and popped after them, so each sibling sees the same parents.
    parents.push_back(it.text);
    for (int i = 0; i < item->childCount(); ++i) collectPicks(item->child(i), parents, out);
    parents.pop_back();
}

std::vector<VolumeScanDlg::SavePick> VolumeScanDlg::checkedPicks() const {
    std::vector<SavePick> picks;
    if (!tree_ || !reader_) return picks;
    // While search hits are listed, picks come from the checked list rows, not from the tree.
    if (listHoldsResults_) {
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list_->topLevelItem(i);
            if (row->checkState(0) != Qt::Checked) continue;
            SavePick p;
            p.node = NodeId(row->data(0, kNodeRole).toLongLong());
            p.folder = reader_->info(p.node).isFolder();
            // Example: "/docs/a.txt" gives {"docs", "a.txt"}, and dropping the hit's own name
            // leaves {"docs"}.
            p.parents = splitPath(row->data(0, kPathRole).toString().toStdString());
            if (!p.parents.empty()) p.parents.pop_back();  // the hit's own name
            picks.push_back(std::move(p));
        }
        return picks;
    }
    QTreeWidgetItem* root = widgetItem(tree_->root());
    if (!root) return picks;
    // The volume item itself stands for the output folder: its children are the top level.
    std::vector<std::string> parents;
    // A wholly checked volume item becomes one pick; otherwise each top-level child is looked at
    // on its own.
    if ((treeCtrl_->stateImage(root) & 3) == 2) {
        picks.push_back({tree_->item(tree_->root()).node, true, {}});
        picks.back().parents.push_back("");  // marks the volume item: its contents
        return picks;
    }
    // The volume item's children start with no parents, so they land straight in the output
    // folder.
    for (int i = 0; i < root->childCount(); ++i) collectPicks(root->child(i), parents, picks);
    return picks;
}

void VolumeScanDlg::onSave() {
    // A scan that could not start keeps scanRunning_ set, so Save refuses here too.
    if (scanRunning_ || driver_.running()) {
        showMessage(kBusyText);
        return;
    }
    if (!tree_ || !reader_) return;
    std::vector<SavePick> picks = checkedPicks();
    if (picks.empty()) {
        // Nothing checked: the selected folder, as it always was.
        ItemId id = itemId(treeCtrl_->currentItem());
        if (id == kNoItem) return;
        const TreeItem& it = tree_->item(id);
        if (!it.folder || it.placeholder || it.node == kNoNode) return;  // a file: nothing
        // The {""} parents mark the folder's contents, which are saved straight into the output
        // folder.
        picks.push_back({it.node, true, {""}});
    }
    QString folder = chooseOutputFolder();
    if (folder.isEmpty()) {
        showMessage(kSelectOutputFolderText);
        return;
    }
    TreeCounts total;
    // Folders are counted through the reader and files by their own size, giving the totals shown
    // in the question.
    for (const SavePick& p : picks) {
        if (p.folder) {
            TreeCounts c = countTree(*reader_, p.node);
            total.files += c.files;
            total.bytes += c.bytes;
        } else {
            total.files += 1;
            total.bytes += reader_->info(p.node).size;
        }
    }
    // During the save the bar counts files, from 0 to total.files.
    setProgressRange(0, qint64(total.files));
    QString question = QString::fromStdString(saveQuestionText(total.files));
    question += QStringLiteral("\n\n%1 file(s), %2 will be written.")
                    .arg(total.files)
                    .arg(QString::fromStdString(formatSizeText(total.bytes)));
    // Answering No starts nothing.
    if (!askYesNo(this, question)) return;
    startSaveRun(std::move(picks), total, folder);
}

void VolumeScanDlg::startSaveRun(std::vector<SavePick> picks, const TreeCounts& total,
                                 const QString& folder) {
    // Reset before the run; the worker assigns the new summary when it ends.
    lastSave_ = SaveSummary{};
    saveTotal_ = total;
    showWorkerControls(true);
    setBusyLook(true);
    countsLabel_->setText(
        QString::fromStdString(saveProgressText(0, total.files, 0, total.bytes, 0)));
    // The output path is captured by value into the worker.
    const std::filesystem::path out = folder.toStdString();
    driver_.startTask(
        [this, picks = std::move(picks), out, total](ScanControl& control) {
            // The walk lives on the worker thread and reports through the observer, as a scan
            // does.
            SaveWalk walk(*reader_, *observer_, control);
            walk.onSizeText = [this](const std::string& t) { observer_->setSizeText(t); };
            const auto start = std::chrono::steady_clock::now();
            auto last = start;
            std::uint64_t files = 0, bytes = 0;
            walk.onFile = [&](const SavedFile& f) {
                ++files;
                bytes += f.result.bytesWritten;
                const auto now = std::chrono::steady_clock::now();
                // Progress text goes out at most every 200 ms, and always for the last file, so
                // the final count is shown.
                if (now - last < std::chrono::milliseconds(200) && files != total.files) return;
                last = now;
                const double secs = std::chrono::duration<double>(now - start).count();
                // countsLabel_ belongs to the user-interface thread, so its slot is called by name
                // through a queued call with the text as argument.
                QMetaObject::invokeMethod(
                    countsLabel_, "setText", Qt::QueuedConnection,
                    Q_ARG(QString, QString::fromStdString(saveProgressText(
                                       files, total.files, bytes, total.bytes, secs))));
            };
            // Each pick below the folders it lies in, made once and shared by later picks.
            std::map<std::vector<std::string>, std::filesystem::path> made;
            for (const SavePick& p : picks) {
                if (control.stopping()) break;
                std::filesystem::path dir = out;
                bool ok = true;
                // Parents made of exactly one empty name mark a folder's contents, which are saved
                // directly into out.
                const bool contents = p.parents.size() == 1 && p.parents[0].empty();
                std::vector<std::string> prefix;
                for (std::size_t i = 0; i < p.parents.size() && !contents && ok; ++i) {
                    prefix.push_back(p.parents[i]);
                    // Example: picks with parents {"docs"} and then {"docs", "img"} make out/docs
                    // once and then out/docs/img inside it.
                    auto it = made.find(prefix);
                    if (it == made.end()) {
                        auto f = walk.makeFolder(p.parents[i], dir);
                        // A folder that cannot be made skips this pick; it is not recorded, so
                        // later picks with the same prefix try to make it again.
                        if (!f)
                            ok = false;
                        else
                            it = made.emplace(prefix, *f).first;
                    }
                    if (ok) dir = it->second;
                }
                if (!ok) continue;
                if (contents) {
                    walk.saveFolder(p.node, dir);
                } else if (p.folder) {
                    if (auto f = walk.makeFolder(reader_->info(p.node).name, dir))
                        walk.saveFolder(p.node, *f);
                } else {
                    walk.saveSingleFile(p.node, dir);
                }
            }
            lastSave_ = walk.summary();
            // A stop requested through control counts as stopped even when the walk did not record
            // one.
            lastSave_.stopped = lastSave_.stopped || control.stopping();
        },
        *observer_,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { saveEnded(); }, Qt::QueuedConnection);
        });
}

void VolumeScanDlg::saveEnded() {
    if (leaving_) return;
    // Joined before reading lastSave_, which the worker wrote.
    driver_.join();
    observer_->flush();
    showWorkerControls(false);
    setBusyLook(false);
    // The size label is cleared once the last file has been written.
    sizeLabel_->clear();
    // The counts written come from the walk, set against the file total asked about before the
    // run.
    const std::string done = "Saved " + std::to_string(lastSave_.filesWritten) + " of " +
                             std::to_string(saveTotal_.files) + " files, " +
                             formatSizeText(lastSave_.bytesWritten);
    countsLabel_->setText(QString::fromStdString(done));
    if (lastSave_.stopped)
        showMessage("Save stopped. The files written before the stop are kept: " + done + ".");
    else
        showMessage(kWorkDoneText);
    // Problems follow the done message as a separate box.
    reportProblems(lastSave_);
    emit saveFinished();
}

void VolumeScanDlg::onListDoubleClicked(QTreeWidgetItem* row) {
    if (!row || !reader_ || !tree_) return;
    QVariant v = row->data(0, kNodeRole);
    if (!v.isValid()) return;
    const NodeId node = NodeId(v.toLongLong());
    // Folder rows are ignored; a double-click saves only files.
    if (node == kNoNode || reader_->info(node).isFolder()) return;
    saveSingleFile(node);
}

void VolumeScanDlg::saveSingleFile(NodeId node) {
    if (scanRunning_ || driver_.running()) {
        showMessage(kBusyText);
        return;
    }
    QString folder = chooseOutputFolder();
    if (folder.isEmpty()) {
        showMessage(kSelectOutputFolderText);
        return;
    }
    // Runs synchronously on this thread with the driver's control; no worker is started.
    SaveWalk walk(*reader_, *observer_, driver_.control());
    walk.onSizeText = [this](const std::string& t) { observer_->setSizeText(t); };
    std::string written;
    walk.onFile = [&written](const SavedFile& f) {
        // Only files written whole or in part give a path; a failed file leaves written empty.
        if (f.result.status == SaveResult::Status::Ok ||
            f.result.status == SaveResult::Status::Damaged)
            written = f.output.string();
    };
    walk.saveSingleFile(node, folder.toStdString());
    lastSave_ = walk.summary();
    const std::string fs = toLowerAscii(trim(volume_.fileSystem));
    // The path message appears only for file systems other than ntfs and the fat names listed.
    if (!written.empty() && fs != "ntfs" && fs != "fat32" && fs != "fat16" && fs != "fat")
        showMessage("file is dumped in path  :  " + written + "   ", MessageIcon::None);
    reportProblems(lastSave_);
    emit saveFinished();
}

// ---- search ----

void VolumeScanDlg::onSearch() {
    if (scanRunning_ || driver_.running()) {
        showMessage(kBusyText, MessageIcon::None);
        return;
    }
    if (!reader_ || !tree_) return;  // nothing was found to search
    // The pattern is stored in the shared state before the search starts.
    sharedState().searchText = searchBox_->text().toStdString();
    const std::string pattern = sharedState().searchText;
    clearList();
    // Set before the run: hits fill the list, list checks stay out of the tree, and Save takes its
    // picks from the rows.
    listHoldsResults_ = true;
    lastSearch_ = SearchOutcome{};
    showWorkerControls(true);
    setBusyLook(true);
    driver_.startTask(
        [this, pattern](ScanControl& control) {
            lastSearch_ =
                searchNames(*reader_, pattern, *observer_, control, [this](const SearchHit& h) {
                    ListRow row = mudlark::makeListRow(*reader_, h.node, h.displayPath());
                    observer_->addRow(std::move(row));
                });
        },
        *observer_,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { searchEnded(); }, Qt::QueuedConnection);
        });
}

void VolumeScanDlg::searchEnded() {
    if (leaving_) return;
    driver_.join();
    observer_->flush();
    // An invalid pattern is reported first, then the usual end follows.
    if (!lastSearch_.patternValid) showMessage(kInvalidPatternText);
    showWorkerControls(false);
    setBusyLook(false);
    const std::string hits = std::to_string(lastSearch_.hits) + " file(s) found";
    countsLabel_->setText(QString::fromStdString("Search: " + hits));
    if (lastSearch_.stopped) {
        const std::string text =
            "Search stopped. The files found before the stop are kept: " + hits + ".";
        statusLabel()->setText(QString::fromStdString(text));
        showMessage(text);
    } else {
        statusLabel()->setText(QString::fromLatin1(kSearchFinishedText));
        showMessage(kSearchFinishedText);
    }
    emit searchFinished();
}

}  // namespace mudlark::ui
