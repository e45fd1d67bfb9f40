#include "ui/volume_scan_dlg.h"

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
#include <climits>
#include <filesystem>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "fs/common/text.h"
#include "fs/registry.h"
#include "results/name_search.h"
#include "ui/check_list_ctrl.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/scan_observer.h"
#include "ui/shell_icons.h"
#include "ui/ui_hooks.h"
#include "ui/xhtml_tree.h"

namespace mudlark::ui {
namespace {

constexpr int kItemRole = Qt::UserRole + 1;      // tree items and list rows: the ItemId
constexpr int kRowCheckRole = Qt::UserRole + 2;  // list rows: the check state last seen

const PageRegistrar kRegistrar(kScanPage, [](WizardPage& creator) {
    return std::make_unique<VolumeScanDlg>(&creator);
});

FolderChooser& chooserSlot() {
    static FolderChooser c;
    return c;
}

ReaderFactory& factorySlot() {
    static ReaderFactory f;
    return f;
}

ScanMode toScanMode(int mode) {
    return mode == 2 ? ScanMode::Advanced : mode == 3 ? ScanMode::Deep : ScanMode::Standard;
}

QIcon iconFor(const std::string& iconKey) {
    static QHash<QString, QIcon> cache;
    if (iconKey == kPlaceholderIconKey) return {};
    QString key = QString::fromStdString(iconKey);
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    CUseShGetFileInfo& icons = shellIcons();
    QIcon icon = iconKey == kFolderIconKey
                     ? icons.icon(icons.folderIconIndex())
                     : icons.icon(icons.fileIconIndex(QStringLiteral("x.") + key));
    cache.insert(key, icon);
    return icon;
}

// Failed and damaged files of a save run, so that nothing is lost silently.
void reportProblems(const SaveSummary& s) {
    if (s.clean()) return;
    std::string text;
    if (!s.failures.empty())
        text += std::to_string(s.failures.size()) + " file(s) could not be saved:\n";
    std::size_t shown = 0;
    for (const SaveProblem& p : s.failures) {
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

}  // namespace

FolderChooser setFolderChooser(FolderChooser chooser) {
    FolderChooser old = std::move(chooserSlot());
    chooserSlot() = std::move(chooser);
    return old;
}

ReaderFactory setReaderFactory(ReaderFactory factory) {
    ReaderFactory old = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return old;
}

VolumeScanDlg::VolumeScanDlg(WizardPage* creator)
    : WizardPage(kScanPage, creator, QStringLiteral("Volume Scan")),
      observer_(new ScanObserverBridge(this)) {
    // The volume and the mode come from the recovery-mode page, which is the creator, or in
    // advanced mode the creator of the advanced-options page.
    scanMode_ = 1;
    bool found = false;
    for (WizardPage* p = creator; p && !found; p = p->creator()) {
        if (auto* modes = qobject_cast<ParceModeNtfsDlg*>(p)) {
            volume_ = modes->volume();
            scanMode_ = modes->recoveryMode();
            found = true;
        }
    }
    if (!found && creator && creator->selectedEntry()) volume_ = *creator->selectedEntry();
    if (creator && creator->pageId() == kAdvancedOptionsPage) scanMode_ = 2;

    buildControls();
    startScan();
}

VolumeScanDlg::~VolumeScanDlg() {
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
    const int widths[] = {140, 150, 150, 150, 75, 60};
    for (int c = 0; c < 6; ++c) list_->setColumnWidth(c, widths[c]);
    auto* split = new QSplitter;
    split->addWidget(treeCtrl_);
    split->addWidget(list_);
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
    body()->addWidget(sizeLabel_);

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
    // The header's box sets every row but does not reach the tree.
    if (CCheckHeadCtrl* h = list_->checkHeader()) {
        connect(h, &QHeaderView::sectionPressed, this, [this](int s) {
            if (s == 0) headerToggling_ = true;
        });
        connect(h, &QHeaderView::sectionClicked, this, [this](int) { headerToggling_ = false; });
        connect(h, &CCheckHeadCtrl::checkBoxClicked, this,
                [this](bool) { headerToggling_ = false; });
    }

    connect(observer_, &ScanObserverBridge::rangeChanged, this, &VolumeScanDlg::setProgressRange);
    connect(observer_, &ScanObserverBridge::positionChanged, this,
            &VolumeScanDlg::setProgressPosition);
    connect(observer_, &ScanObserverBridge::statusChanged, statusLabel(), &QLabel::setText);
    connect(observer_, &ScanObserverBridge::sizeTextChanged, sizeLabel_, &QLabel::setText);
    connect(observer_, &ScanObserverBridge::rowsReady, this,
            [this](const std::vector<ListRow>& rows) { appendListRows(rows, true); });
}

void VolumeScanDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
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
    scanRunning_ = true;
    backButton()->setEnabled(false);
    showWorkerControls(false);
    volumeData_->setText(
        QString::fromStdString(volume_.rootPath.empty() ? volume_.devicePath : volume_.rootPath));
    const std::string fs = toLowerAscii(trim(volume_.fileSystem));
    reader_ = factorySlot() ? factorySlot()(volume_.fileSystem) : makeReader(volume_.fileSystem);
    if (!reader_) {
        // scanRunning stays set: Save and Search answer that a process is running.
        statusLabel()->setText(QString::fromLatin1(kNotValidDriveStatus));
        backButton()->setEnabled(true);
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
    reader_->attach(VolumeView(state.reader.get(), std::uint64_t(volume_.startSector) * 512),
                    volume_);
    ScanOptions options;
    options.mode = toScanMode(scanMode_);
    options.formatted = state.isDriveFormatted;
    options.rootName = state.rootName;

    showWorkerControls(true);
    driver_.start(*reader_, options, *observer_, [this](const ScanOutcome&) {
        QMetaObject::invokeMethod(
            this, [this] { scanEnded(); }, Qt::QueuedConnection);
    });
}

void VolumeScanDlg::scanEnded() {
    if (leaving_) return;
    driver_.join();
    observer_->flush();
    const ScanOutcome& outcome = driver_.outcome();
    showWorkerControls(false);
    backButton()->setEnabled(true);
    if (outcome.ok) {
        // The common end: the tree with its expand placeholders (the recycle-bin names were
        // restored on the worker), then the message, once.
        tree_ = std::make_unique<ResultTree>(*reader_);
        tree_->build();
        fillTree();
        statusLabel()->setText(QString::fromLatin1(kScanDoneText));
        scanRunning_ = false;
        showMessage(kScanDoneText);
    } else {
        if (!outcome.failureText.empty())
            statusLabel()->setText(QString::fromStdString(outcome.failureText));
        scanRunning_ = false;
    }
    emit scanFinished();
}

void VolumeScanDlg::onPause() {
    driver_.pause();
}

void VolumeScanDlg::onResume() {
    driver_.resume();
}

void VolumeScanDlg::onStop() {
    if (reader_) driver_.stop();
}

void VolumeScanDlg::stopAndJoin() {
    if (driver_.running()) driver_.stop();
    driver_.join();
}

void VolumeScanDlg::releaseBeforeLeaving() {
    bool wasRunning = driver_.running();
    leaving_ = true;
    stopAndJoin();
    if (wasRunning) statusLabel()->setText(QString::fromLatin1(kAllThreadsStoppedText));
}

void VolumeScanDlg::showWorkerControls(bool on) {
    progressBar()->setVisible(on);
    pause_->setVisible(on);
    resume_->setVisible(on);
    stop_->setVisible(on);
}

void VolumeScanDlg::setBusyLook(bool busy) {
    treeCtrl_->setEnabled(!busy);
    save_->setEnabled(!busy);
    search_->setEnabled(!busy);
}

void VolumeScanDlg::setProgressRange(qint64 low, qint64 high) {
    // A progress bar counts in int: large ranges are scaled down.
    progressScale_ = high > INT_MAX ? high / INT_MAX + 1 : 1;
    progressBar()->setRange(int(low / progressScale_), int(high / progressScale_));
}

void VolumeScanDlg::setProgressPosition(qint64 pos) {
    progressBar()->setValue(int(pos / progressScale_));
}

// ---- the result tree ----

QTreeWidgetItem* VolumeScanDlg::widgetItem(ItemId id) const {
    return id >= 0 && std::size_t(id) < widgets_.size() ? widgets_[std::size_t(id)] : nullptr;
}

ItemId VolumeScanDlg::itemId(QTreeWidgetItem* item) const {
    if (!item) return kNoItem;
    QVariant v = item->data(0, kItemRole);
    return v.isValid() ? ItemId(v.toInt()) : kNoItem;
}

QTreeWidgetItem* VolumeScanDlg::addWidgetItem(ItemId id, QTreeWidgetItem* parent) {
    const TreeItem& it = tree_->item(id);
    QTreeWidgetItem* w =
        treeCtrl_->insertItem(QString::fromStdString(it.text), iconFor(it.iconKey), parent);
    if (!w) return nullptr;
    w->setData(0, kItemRole, int(id));
    if (std::size_t(id) >= widgets_.size()) widgets_.resize(std::size_t(id) + 1, nullptr);
    widgets_[std::size_t(id)] = w;
    if (it.deleted) treeCtrl_->setItemTextColour(w);
    for (ItemId c : tree_->children(id)) addWidgetItem(c, w);
    return w;
}

void VolumeScanDlg::fillTree() {
    treeCtrl_->deleteAllItems();
    widgets_.clear();
    clearList();
    if (!tree_ || tree_->root() == kNoItem) return;
    treeCtrl_->setUpdatesEnabled(false);
    QTreeWidgetItem* root = addWidgetItem(tree_->root(), nullptr);
    treeCtrl_->setUpdatesEnabled(true);
    if (root) root->setExpanded(true);
}

void VolumeScanDlg::openFolderItem(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    if (!tree_ || id == kNoItem || !tree_->needsOpening(id)) return;
    // New children take the folder's check mark.
    const bool checked = treeCtrl_->getCheck(item);
    const ItemId placeholder = tree_->children(id).front();
    tree_->openFolder(id);
    if (QTreeWidgetItem* p = widgetItem(placeholder)) {
        widgets_[std::size_t(placeholder)] = nullptr;
        treeCtrl_->deleteItem(p);
    }
    treeCtrl_->setUpdatesEnabled(false);
    const std::vector<ItemId> kids = tree_->children(id);
    for (ItemId c : kids) addWidgetItem(c, item);
    treeCtrl_->setUpdatesEnabled(true);
    if (checked) treeCtrl_->setCheck(item, true);
}

void VolumeScanDlg::onLabelClicked(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    if (!tree_ || id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    if (it.placeholder || it.node == kNoNode) return;
    if (it.folder) {
        openFolderItem(item);
        if (tree_->children(id).empty()) return;
        listRowsOf(tree_->listRows(id), true);
    } else {
        listRowsOf({tree_->listRow(id)}, true);
    }
    listHoldsResults_ = false;
}

void VolumeScanDlg::onDoubleClicked(QTreeWidgetItem* item) {
    ItemId id = itemId(item);
    if (!tree_ || id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    if (it.placeholder || it.node == kNoNode) return;
    if (!it.folder) {
        saveSingleFile(id);
        return;
    }
    openFolderItem(item);
    if (tree_->children(id).empty()) return;
    // Names and icons only.
    std::vector<ListRow> rows;
    for (ItemId c : tree_->children(id)) {
        const TreeItem& child = tree_->item(c);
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

void VolumeScanDlg::clearList() {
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
    auto* r = new QTreeWidgetItem(cells);
    r->setFlags(r->flags() | Qt::ItemIsUserCheckable);
    r->setCheckState(0, Qt::Unchecked);
    r->setIcon(0, iconFor(row.iconKey));
    r->setData(0, kItemRole, int(row.item));
    r->setData(0, kRowCheckRole, int(Qt::Unchecked));
    if (row.deleted) r->setForeground(0, QColor(255, 0, 0));
    return r;
}

void VolumeScanDlg::appendListRows(const std::vector<ListRow>& rows, bool allColumns) {
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const ListRow& r : rows) items.append(listItemFor(r, allColumns));
    fillingList_ = true;
    list_->addTopLevelItems(items);
    fillingList_ = false;
}

void VolumeScanDlg::listRowsOf(const std::vector<ListRow>& rows, bool allColumns) {
    clearList();
    appendListRows(rows, allColumns);
}

void VolumeScanDlg::onListItemChanged(QTreeWidgetItem* row, int column) {
    if (column != 0 || fillingList_ || !row) return;
    const int state = int(row->checkState(0));
    if (row->data(0, kRowCheckRole).toInt() == state) return;  // another change of the row
    row->setData(0, kRowCheckRole, state);
    if (headerToggling_ || listHoldsResults_) return;
    QTreeWidgetItem* item = widgetItem(ItemId(row->data(0, kItemRole).toInt()));
    if (item) treeCtrl_->setCheck(item, state == Qt::Checked);
}

// ---- saving ----

QString VolumeScanDlg::chooseOutputFolder() {
    QString folder;
    if (chooserSlot())
        folder = chooserSlot()(this, kChooseFolderTitle, outputFolder_->text());
    else
        folder = QFileDialog::getExistingDirectory(this, kChooseFolderTitle, outputFolder_->text(),
                                                   QFileDialog::ShowDirsOnly);
    outputFolder_->setText(folder);
    return folder;
}

void VolumeScanDlg::onSave() {
    if (scanRunning_ || driver_.running()) {
        showMessage(kBusyText);
        return;
    }
    ItemId id = itemId(treeCtrl_->currentItem());
    if (!tree_ || !reader_ || id == kNoItem) return;
    const TreeItem& it = tree_->item(id);
    if (!it.folder || it.placeholder || it.node == kNoNode) return;  // a file: nothing
    const NodeId node = it.node;
    QString folder = chooseOutputFolder();
    if (folder.isEmpty()) {
        showMessage(kSelectOutputFolderText);
        return;
    }
    const std::uint64_t total = reader_->countFiles(node);
    setProgressRange(0, qint64(total));
    if (!askYesNo(this, QString::fromStdString(saveQuestionText(total)))) return;

    lastSave_ = SaveSummary{};
    showWorkerControls(true);
    setBusyLook(true);
    const std::filesystem::path out = folder.toStdString();
    driver_.startTask(
        [this, node, out](ScanControl& control) {
            SaveWalk walk(*reader_, *observer_, control);
            walk.onSizeText = [this](const std::string& t) { observer_->setSizeText(t); };
            walk.saveFolder(node, out);
            lastSave_ = walk.summary();
        },
        *observer_,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { saveEnded(); }, Qt::QueuedConnection);
        });
}

void VolumeScanDlg::saveEnded() {
    if (leaving_) return;
    driver_.join();
    observer_->flush();
    showWorkerControls(false);
    setBusyLook(false);
    sizeLabel_->clear();
    showMessage(kWorkDoneText);
    reportProblems(lastSave_);
    emit saveFinished();
}

void VolumeScanDlg::saveSingleFile(ItemId id) {
    if (scanRunning_ || driver_.running()) {
        showMessage(kBusyText);
        return;
    }
    const NodeId node = tree_->item(id).node;
    QString folder = chooseOutputFolder();
    if (folder.isEmpty()) {
        showMessage(kSelectOutputFolderText);
        return;
    }
    SaveWalk walk(*reader_, *observer_, driver_.control());
    walk.onSizeText = [this](const std::string& t) { observer_->setSizeText(t); };
    std::string written;
    walk.onFile = [&written](const SavedFile& f) {
        if (f.result.status == SaveResult::Status::Ok ||
            f.result.status == SaveResult::Status::Damaged)
            written = f.output.string();
    };
    walk.saveSingleFile(node, folder.toStdString());
    lastSave_ = walk.summary();
    const std::string fs = toLowerAscii(trim(volume_.fileSystem));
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
    sharedState().searchText = searchBox_->text().toStdString();
    const std::string pattern = sharedState().searchText;
    clearList();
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
    if (!lastSearch_.patternValid) showMessage(kInvalidPatternText);
    showWorkerControls(false);
    setBusyLook(false);
    statusLabel()->setText(QString::fromLatin1(kSearchFinishedText));
    showMessage(kSearchFinishedText);
    emit searchFinished();
}

}  // namespace mudlark::ui
