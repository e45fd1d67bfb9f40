/*
 * Runs raw carving of the volume picked on the partition page and lets the user save the carved
 * files it finds. Parse gathers signature definitions and opens a byte window over the volume on
 * the shared reader. It then carves on a worker thread, which sends progress through the bridge
 * and queues each file back to the GUI thread, where addFile builds a category tree. The page's
 * ScanControl is shared with the worker for Pause, Resume and Stop. Save then walks the checked
 * file items into one folder per category. The destructor and releaseBeforeLeaving stop and join
 * the worker, so it never outlives the members it uses.
 */
#include "ui/raw_recovery_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <map>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "ui/output_folder_check.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"
#include "ui/raw_setting_dlg.h"
#include "ui/scan_observer.h"
#include "ui/ui_hooks.h"

namespace mudlark::ui {
namespace {

// Holds the root (0), a category node or a file node. onItemSelected copies it onto list rows, and
// onSave reads it back to find the file.
constexpr int kNodeRole = Qt::UserRole + 1;  // tree items and list rows: the NodeId

const PageRegistrar kRegistrar(kRawRecoveryPage, [](WizardPage& creator) {
    return std::make_unique<RawRecoveryDialog>(&creator);
});

// Kept in a function-local static so it exists before first use. An empty chooser means the real
// file dialog is used.
RawPathChooser& definitionChooser() {
    static RawPathChooser c;
    return c;
}
RawPathChooser& outputChooser() {
    static RawPathChooser c;
    return c;
}

// The observer of the worker: progress and status through the bridge, each carved file
// queued to the page.
class RawObserver : public ScanObserver {
  public:
    // The progress calls go straight to the bridge from the worker thread. Only carved files are
    // posted as queued calls with the page as context, so addFile runs on the GUI thread. Each
    // queued call holds its own copy of the callback and of the file.
    RawObserver(RawRecoveryDialog* page, ScanObserverBridge* bridge,
                std::function<void(const CarvedFile&)> onFile)
        : page_(page), bridge_(bridge), onFile_(std::move(onFile)) {}
    void setRange(std::int64_t l, std::int64_t h) override { bridge_->setRange(l, h); }
    void setPosition(std::int64_t p) override { bridge_->setPosition(p); }
    void setStatus(const std::string& t) override { bridge_->setStatus(t); }
    void fileCarved(const CarvedFile& f) override {
        QMetaObject::invokeMethod(
            page_, [cb = onFile_, f] { cb(f); }, Qt::QueuedConnection);
    }

  private:
    RawRecoveryDialog* page_;
    ScanObserverBridge* bridge_;
    std::function<void(const CarvedFile&)> onFile_;
};

}  // namespace

// Returns the previous chooser so that a caller can put it back afterwards.
RawPathChooser setRawDefinitionChooser(RawPathChooser c) {
    RawPathChooser old = std::move(definitionChooser());
    definitionChooser() = std::move(c);
    return old;
}
RawPathChooser setRawOutputChooser(RawPathChooser c) {
    RawPathChooser old = std::move(outputChooser());
    outputChooser() = std::move(c);
    return old;
}

RawRecoveryDialog::RawRecoveryDialog(WizardPage* creator)
    : WizardPage(kRawRecoveryPage, creator, QStringLiteral("Raw Recovery Dialog")),
      defaultPath_(QString::fromStdString(mudlark::defaultDefinitionPath())) {
    // Without a creator entry, volume_ stays default-built and onParse refuses it unless its size
    // text parses to a positive number.
    if (creator && creator->selectedEntry()) volume_ = *creator->selectedEntry();
    nextButton()->setVisible(false);

    path_ = new QLineEdit;
    browse_ = new QPushButton(QStringLiteral("..."));
    parse_ = new QPushButton(QStringLiteral("Parse"));
    parse_->setToolTip(QStringLiteral("Parse"));
    loadDefault_ = new QCheckBox(QStringLiteral("Load Default Items"));
    loadDefault_->setChecked(true);
    settings_ = new QPushButton(QStringLiteral("[Add new signatures in \n new/existing file]"));
    settings_->setToolTip(QStringLiteral("Setting"));
    auto* top = new QHBoxLayout;
    top->addWidget(path_, 1);
    top->addWidget(browse_);
    top->addWidget(parse_);
    top->addWidget(loadDefault_);
    top->addWidget(settings_);
    body()->addLayout(top);

    tree_ = new QTreeWidget;
    tree_->setHeaderHidden(true);
    list_ = new QTreeWidget;
    list_->setHeaderLabels({QStringLiteral("FILES LIST ")});
    list_->setColumnWidth(0, 300);
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* mid = new QHBoxLayout;
    mid->addWidget(tree_, 1);
    mid->addWidget(list_, 1);
    body()->addLayout(mid, 1);

    pause_ = new QPushButton(QStringLiteral("Pause"));
    resume_ = new QPushButton(QStringLiteral("Resume"));
    stop_ = new QPushButton(QStringLiteral("Stop"));
    save_ = new QPushButton(QStringLiteral("Save"));
    for (auto* b : {pause_, resume_, stop_, save_}) b->setToolTip(b->text());
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(pause_);
    bottom->addWidget(resume_);
    bottom->addWidget(stop_);
    bottom->addStretch(1);
    bottom->addWidget(save_);
    body()->addLayout(bottom);
    // The progress bar and worker buttons stay hidden until Parse starts a run.
    showWorkerControls(false);

    observer_ = new ScanObserverBridge(this);
    connect(observer_, &ScanObserverBridge::rangeChanged, this, [this](qint64 l, qint64 h) {
        // The upper bound is kept at least l+1, so the bar never gets an empty range. For example,
        // (0, 0) becomes (0, 1).
        progressBar()->setRange(int(l), int(std::max(h, l + 1)));
    });
    connect(observer_, &ScanObserverBridge::positionChanged, this,
            [this](qint64 p) { progressBar()->setValue(int(p)); });
    connect(observer_, &ScanObserverBridge::statusChanged, this,
            [this](const QString& t) { statusLabel()->setText(t); });

    connect(browse_, &QPushButton::clicked, this, &RawRecoveryDialog::onBrowse);
    connect(parse_, &QPushButton::clicked, this, &RawRecoveryDialog::onParse);
    connect(settings_, &QPushButton::clicked, this, &RawRecoveryDialog::onSettings);
    connect(pause_, &QPushButton::clicked, this, &RawRecoveryDialog::onPause);
    connect(resume_, &QPushButton::clicked, this, &RawRecoveryDialog::onResume);
    connect(stop_, &QPushButton::clicked, this, &RawRecoveryDialog::onStop);
    connect(save_, &QPushButton::clicked, this, &RawRecoveryDialog::onSave);
    connect(tree_, &QTreeWidget::itemChanged, this, &RawRecoveryDialog::onItemChanged);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &RawRecoveryDialog::onItemSelected);
}

// Joining here keeps the worker from touching engine_, results_ or control_ after they are
// destroyed.
RawRecoveryDialog::~RawRecoveryDialog() {
    stopAndJoin();
}

// Stop is requested before the join, so a carve still in progress ends instead of blocking the
// join until the whole volume is read.
void RawRecoveryDialog::stopAndJoin() {
    if (worker_.joinable()) {
        control_.requestStop();
        worker_.join();
    }
}

void RawRecoveryDialog::releaseBeforeLeaving() {
    // leaving_ is set first. Queued addFile and carveEnded calls that arrive after this then leave
    // the widgets alone.
    leaving_ = true;
    stopAndJoin();
}

void RawRecoveryDialog::showWorkerControls(bool on) {
    progressBar()->setVisible(on);
    pause_->setVisible(on);
    resume_->setVisible(on);
    stop_->setVisible(on);
}

void RawRecoveryDialog::onBrowse() {
    const QString p =
        definitionChooser() ? definitionChooser()(this) : QFileDialog::getOpenFileName(this);
    if (!p.isEmpty()) path_->setText(p);
}

void RawRecoveryDialog::onParse() {
    // running() is false once the worker has set finished_. A finished thread may still be
    // joinable, so it is joined before worker_ is assigned again.
    if (running()) return;
    if (worker_.joinable()) worker_.join();
    showWorkerControls(true);
    SignatureSet set;
    if (loadDefault_->isChecked()) set.loadDefaultDefinitions(defaultPath_.toStdString());
    const QString path = path_->text().trimmed();
    // A definition file that fails to load ends Parse before the tree is cleared, so the previous
    // results stay on screen.
    if (!path.isEmpty() && !set.loadDefinitionFile(path.toStdString())) {
        parse_->setEnabled(true);
        statusLabel()->setText(kProcessingDoneText);
        progressBar()->setVisible(false);
        return;
    }
    tree_->clear();
    list_->clear();
    root_ = nullptr;
    // atoll reads only the leading digits of the size text. A text that does not start with a
    // positive number gives 0 or less and is refused with the zero-size message.
    const long long mib = std::atoll(volume_.sizeText.c_str());
    MudlarkState& state = sharedState();
    if (mib <= 0 || !state.reader || !state.reader->isOpen()) {
        showMessage(kZeroSizeVolumeText.toStdString());
        showWorkerControls(false);
        statusLabel()->setText(kProcessingDoneText);
        return;
    }
    if (set.empty()) {
        showWorkerControls(false);
        statusLabel()->setText(kProcessingDoneText);
        return;
    }
    // A negative start sector is clamped to 0 and then scaled by 512 to a byte offset. For
    // example, sector 2048 gives 1048576. The size is the MiB count shifted by 20, cut to what the
    // reader has past the start. With 100 MiB requested, a 10 MiB source and that start, the size
    // is 9 MiB. A start at or beyond the source end gives 0.
    const std::uint64_t start = std::uint64_t(std::max<std::int64_t>(volume_.startSector, 0)) * 512;
    const std::uint64_t srcSize = state.reader->sizeBytes();
    const std::uint64_t size =
        start >= srcSize ? 0 : std::min<std::uint64_t>(std::uint64_t(mib) << 20, srcSize - start);
    const RegionRead read = viewRegionReader(VolumeView(state.reader.get(), start, size));
    results_ = std::make_unique<CarveResults>(read);
    engine_ = std::make_unique<myJpg>(set.definitions());

    // The root starts unchecked with node id 0. Categories created later copy its check state, and
    // their files copy theirs.
    root_ = new QTreeWidgetItem(tree_, {QString::fromUtf8(kRawRootText)});
    root_->setFlags(root_->flags() | Qt::ItemIsUserCheckable);
    root_->setCheckState(0, Qt::Unchecked);
    root_->setData(0, kNodeRole, qint64(0));
    root_->setExpanded(true);

    parse_->setEnabled(false);
    backButton()->setEnabled(false);
    statusLabel()->setText(kProcessingText);
    control_.clearStop();
    finished_ = false;
    // read and size are captured by value. finished_ is set before carveEnded is queued, so
    // running() is already false when carveEnded joins.
    worker_ = std::thread([this, read, size] {
        RawObserver obs(this, observer_, [this](const CarvedFile& f) { addFile(f); });
        engine_->carve(read, size, CarveOptions{}, obs, control_);
        finished_ = true;
        QMetaObject::invokeMethod(
            this, [this] { carveEnded(); }, Qt::QueuedConnection);
    });
}

void RawRecoveryDialog::addFile(const CarvedFile& f) {
    // This drops files that arrive after leaving, or with no run set up.
    if (leaving_ || !results_ || !root_) return;
    const NodeId node = results_->add(f);
    const NodeId cat = results_->categoryNode(f.category);
    QTreeWidgetItem* catItem = nullptr;
    // The category item is found by a linear scan of the root's children for a matching node id.
    for (int i = 0; i < root_->childCount(); ++i)
        if (root_->child(i)->data(0, kNodeRole).toLongLong() == cat) catItem = root_->child(i);
    // This blocks itemChanged while items are built, so setting check states here does not start
    // the downward cascade in onItemChanged.
    const QSignalBlocker block(tree_);
    if (!catItem) {
        catItem = new QTreeWidgetItem(root_);
        catItem->setFlags(catItem->flags() | Qt::ItemIsUserCheckable);
        catItem->setCheckState(0, root_->checkState(0));
        catItem->setData(0, kNodeRole, qint64(cat));
    }
    // The label is refreshed from the results on every file, not only when the category item is
    // created.
    catItem->setText(0, QString::fromStdString(results_->info(cat).name));
    auto* item = new QTreeWidgetItem(catItem, {QString::fromStdString(f.name)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, catItem->checkState(0));
    item->setData(0, kNodeRole, qint64(node));
}

void RawRecoveryDialog::carveEnded() {
    // The worker has already returned, so this join does not wait. The bridge is flushed before
    // anything reports the run as done.
    if (worker_.joinable()) worker_.join();
    observer_->flush();
    if (leaving_) return;
    parse_->setEnabled(true);
    backButton()->setEnabled(true);
    statusLabel()->setText(kProcessingDoneText);
    showWorkerControls(false);
    emit carveFinished();
}

void RawRecoveryDialog::onPause() {
    if (!running()) return;
    control_.pause();
    statusLabel()->setText(QStringLiteral("Pause button pressed"));
}

void RawRecoveryDialog::onResume() {
    // Resume is not tied to running(), so it can be pressed even when no carve is active.
    control_.resume();
    statusLabel()->setText(QStringLiteral("Resume button pressed"));
}

void RawRecoveryDialog::onStop() {
    // This only asks the worker to stop. The controls come back when carveEnded arrives after the
    // worker returns.
    control_.requestStop();
    statusLabel()->setText(kRawStopText);
}

// Check states flow only downward. A checked category checks every file under it, but a child
// change never updates its parent.
void RawRecoveryDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0) return;
    const QSignalBlocker block(tree_);
    std::function<void(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* it) {
        for (int i = 0; i < it->childCount(); ++i) {
            it->child(i)->setCheckState(0, item->checkState(0));
            apply(it->child(i));
        }
    };
    apply(item);
}

void RawRecoveryDialog::onItemSelected() {
    list_->clear();
    QTreeWidgetItem* it = tree_->currentItem();
    if (!it) return;
    // Only the direct children of the current item are listed. Selecting a file item, which has
    // none, leaves the list empty.
    for (int i = 0; i < it->childCount(); ++i) {
        auto* row = new QTreeWidgetItem(list_, {it->child(i)->text(0)});
        row->setData(0, kNodeRole, it->child(i)->data(0, kNodeRole));
    }
}

void RawRecoveryDialog::onSave() {
    if (running()) {
        showMessage("Please wait for other process to complete");
        return;
    }
    std::vector<NodeId> checked;
    if (results_ && root_) {
        // Only second-level items (the files under each category) count. A checked category whose
        // files were later unchecked saves nothing.
        for (int c = 0; c < root_->childCount(); ++c) {
            QTreeWidgetItem* cat = root_->child(c);
            for (int i = 0; i < cat->childCount(); ++i)
                if (cat->child(i)->checkState(0) == Qt::Checked)
                    checked.push_back(cat->child(i)->data(0, kNodeRole).toLongLong());
        }
    }
    if (checked.empty()) {
        showMessage(kSelectItemText.toStdString());
        return;
    }
    // A folder on the disk being recovered is refused with the reason and asked for again.
    QString folder;
    // Cancelling ends the loop at once. A folder refused by outputFolderAllowed is cleared and
    // asked for again, up to three times in all. After three refusals the folder is empty and the
    // save stops.
    for (int attempt = 0; attempt < 3; ++attempt) {
        folder = outputChooser() ? outputChooser()(this)
                                 : QFileDialog::getExistingDirectory(this, QString(), QString(),
                                                                     QFileDialog::ShowDirsOnly);
        if (folder.isEmpty() || outputFolderAllowed(folder)) break;
        folder.clear();
    }
    if (folder.isEmpty()) {
        showMessage(kSelectOutputFolderText);
        return;
    }
    // The save gets its own ScanControl, separate from the carve's control_.
    ScanControl control;
    SaveWalk walk(*results_, *observer_, control);
    std::map<std::string, std::filesystem::path> folders;
    for (NodeId n : checked) {
        const CarvedFile& f = results_->file(n);
        auto it = folders.find(f.category);
        // One folder is made per category, and a file with an empty category goes under "Other".
        // If makeFolder yields nothing, the category's files go into the chosen folder itself.
        if (it == folders.end()) {
            auto made =
                walk.makeFolder(f.category.empty() ? "Other" : f.category, folder.toStdString());
            it =
                folders
                    .emplace(f.category, made ? *made : std::filesystem::path(folder.toStdString()))
                    .first;
        }
        walk.saveSingleFile(n, it->second);
    }
    lastSave_ = walk.summary();
    showMessage(kWorkDoneText);
    // Each failed file gets its own message after the overall done message.
    for (const SaveProblem& p : lastSave_.failures) showMessage(p.path + ": " + p.reason);
    emit saveFinished();
}

void RawRecoveryDialog::onSettings() {
    RawSettingDlg dlg(this);
    dlg.exec();
}

}  // namespace mudlark::ui
