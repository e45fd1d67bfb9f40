#include "ui/populate_drive_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "disk/source_read_seek.h"
#include "fs/registry.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"
#include "ui/parce_mode_ntfs_dlg.h"

namespace mudlark::ui {

// Carries the finder's reports from the worker to the page, on the user-interface thread.
// A report that arrives after the page is gone is dropped with it.
class PopulateDriveDlg::Observer : public ScanObserver {
  public:
    explicit Observer(PopulateDriveDlg* page) : page_(page) {}
    void setRange(std::int64_t low, std::int64_t high) override {
        post([low, high](PopulateDriveDlg* p) {
            p->progressBar()->setRange(int(low), int(std::min<std::int64_t>(high, INT32_MAX)));
        });
    }
    void setPosition(std::int64_t pos) override {
        post([pos](PopulateDriveDlg* p) {
            p->progressBar()->setValue(int(std::min<std::int64_t>(pos, INT32_MAX)));
        });
    }
    void setStatus(const std::string& text) override {
        QString t = QString::fromStdString(text);
        post([t](PopulateDriveDlg* p) { p->statusLabel()->setText(t); });
    }
    void volumeFound(const VolumeEntry& entry) override {
        post([entry](PopulateDriveDlg* p) {
            p->list_.addSweepHit(entry);
            p->showRows();
        });
    }

  private:
    template <class F>
    void post(F f) {
        PopulateDriveDlg* p = page_;
        QMetaObject::invokeMethod(
            p, [p, f] { f(p); }, Qt::QueuedConnection);
    }
    PopulateDriveDlg* page_;
};

namespace {
QPushButton* arrowButton(const QString& text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    b->setFixedWidth(28);
    return b;
}
}  // namespace

PopulateDriveDlg::PopulateDriveDlg(WizardPage* creator, PartitionSearchRequest request)
    : WizardPage(kPartitionPage, creator, QStringLiteral("Volumes found on the drive")),
      request_(std::move(request)),
      observer_(std::make_unique<Observer>(this)) {
    listView_ = new QTreeWidget;
    listView_->setObjectName(QStringLiteral("volumeList"));
    listView_->setRootIsDecorated(false);
    listView_->setAllColumnsShowFocus(true);
    listView_->setAlternatingRowColors(true);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList columns;
    for (const char* c : kVolumeColumns) columns << QString::fromLatin1(c);
    listView_->setHeaderLabels(columns);
    const int widths[] = {80, 80, 80, 100};
    for (int i = 0; i < 4; ++i) listView_->setColumnWidth(i, widths[i] * 3 / 2);
    body()->addWidget(listView_, 1);

    auto* buttons = new QHBoxLayout;
    filter_ = new QPushButton(QStringLiteral("Filter Entries"));
    filter_->setToolTip(QString::fromLatin1(kFilterEntriesTip));
    addCustom_ = new QPushButton(QStringLiteral("Add Custom Volume"));
    addCustom_->setToolTip(QString::fromLatin1(kAddCustomVolumeTip));
    stop_ = new QPushButton(QStringLiteral("Stop"));
    for (QPushButton* b : {filter_, addCustom_, stop_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    body()->addLayout(buttons);

    custom_ = new QCheckBox(QString::fromLatin1(kCustomSettingsText));
    body()->addWidget(custom_);
    auto* group = new QGroupBox;
    auto* grid = new QGridLayout(group);
    selectedVolumeLabel_ = new QLabel(QStringLiteral("Selected Volume :"));
    selectedVolume_ = new QLabel;
    selectedVolume_->setObjectName(QStringLiteral("selectedVolume"));
    startLabel_ = new QLabel(QStringLiteral("Starting Sector:"));
    endLabel_ = new QLabel(QStringLiteral("Ending Sector:"));
    start_ = new QLineEdit;
    end_ = new QLineEdit;
    for (QLineEdit* e : {start_, end_})
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,19}")), e));
    startUp_ = arrowButton(QStringLiteral("\u25B2"));
    startDown_ = arrowButton(QStringLiteral("\u25BC"));
    endUp_ = arrowButton(QStringLiteral("\u25B2"));
    endDown_ = arrowButton(QStringLiteral("\u25BC"));
    treatAsLabel_ = new QLabel(QString::fromLatin1(kTreatAsText));
    treatAs_ = new QComboBox;
    for (const char* item : kTreatAsItems) treatAs_->addItem(QString::fromLatin1(item));
    treatAs_->setCurrentIndex(-1);
    grid->addWidget(selectedVolumeLabel_, 0, 0);
    grid->addWidget(selectedVolume_, 0, 1, 1, 3);
    grid->addWidget(startLabel_, 1, 0);
    grid->addWidget(start_, 1, 1);
    grid->addWidget(startUp_, 1, 2);
    grid->addWidget(startDown_, 1, 3);
    grid->addWidget(endLabel_, 2, 0);
    grid->addWidget(end_, 2, 1);
    grid->addWidget(endUp_, 2, 2);
    grid->addWidget(endDown_, 2, 3);
    grid->addWidget(treatAsLabel_, 1, 4);
    grid->addWidget(treatAs_, 2, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
    body()->addWidget(group);

    connect(stop_, &QPushButton::clicked, this, &PopulateDriveDlg::onStop);
    connect(filter_, &QPushButton::clicked, this, &PopulateDriveDlg::onFilterEntries);
    connect(addCustom_, &QPushButton::clicked, this, &PopulateDriveDlg::onAddCustomVolume);
    connect(custom_, &QCheckBox::clicked, this, &PopulateDriveDlg::onCustomSettings);
    connect(listView_, &QTreeWidget::currentItemChanged, this, &PopulateDriveDlg::onRowSelected);
    connect(listView_, &QTreeWidget::itemClicked, this, &PopulateDriveDlg::onRowClicked);
    auto spin = [this](QPushButton* b, QLineEdit* e, bool up) {
        connect(b, &QPushButton::clicked, this, [e, up] {
            std::string t = e->text().toStdString();
            e->setText(
                QString::fromStdString(up ? VolumeList::spinUp(t) : VolumeList::spinDown(t)));
        });
    };
    spin(startUp_, start_, true);
    spin(startDown_, start_, false);
    spin(endUp_, end_, true);
    spin(endDown_, end_, false);

    addCustom_->setEnabled(false);
    custom_->setEnabled(false);
    setCustomGroupEnabled(false);
    progressBar()->setVisible(true);
    progressBar()->setRange(0, 1000);

    MudlarkState& state = sharedState();
    if (state.entryPage == kDrivePage)
        state.reader = std::make_unique<SourceReadSeek>(state.mapFile);
    if (request_.partitionScanMode == 1) {
        progressBar()->setValue(0);
        runStandardSearch();
        progressBar()->setValue(1000);
    } else if (request_.partitionScanMode == 2) {
        // The sweep starts as soon as the page is up.
        nextButton()->setEnabled(false);
        backButton()->setEnabled(false);
        QMetaObject::invokeMethod(
            this, [this] { startAdvancedSearch(); }, Qt::QueuedConnection);
    }
}

PopulateDriveDlg::~PopulateDriveDlg() {
    stopWorker();
}

void PopulateDriveDlg::stopWorker() {
    if (worker_.joinable()) {
        control_.requestStop();
        worker_.join();
    }
}

void PopulateDriveDlg::setCustomGroupEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             selectedVolumeLabel_, selectedVolume_, startLabel_, endLabel_, start_, end_, startUp_,
             startDown_, endUp_, endDown_, treatAsLabel_, treatAs_})
        w->setEnabled(on);
}

void PopulateDriveDlg::runStandardSearch() {
    addCustom_->setVisible(false);
    finder_ = std::make_unique<Partition>();
    finder_->gptFormat = request_.gptFormat;
    MudlarkState& state = sharedState();
    if (state.entryPage == kDrivePage) {
        state.reader = std::make_unique<SourceReadSeek>(state.mapFile);
        state.totalSectors = 0;
    }
    if (!state.reader) {
        showMessage(kMsgInformationLost);
        return;
    }
    if (!openSource(*state.reader, request_.drivePath)) {
        showMessage(kMsgFileNotOpened);
    } else {
        std::vector<VolumeEntry> found;
        finder_->entries = &found;
        finder_->readPartitionTables(*state.reader);
        if (list_.showTableResult(std::move(found))) custom_->setEnabled(true);
        showRows();
    }
    filter_->setEnabled(true);
    statusLabel()->setText(QString::fromLatin1(kStatusFinished));
    progressBar()->setVisible(false);
    stop_->setVisible(false);
    statusLabel()->setText(QString::fromLatin1(kStatusSelectVolume));
}

void PopulateDriveDlg::startAdvancedSearch() {
    addCustom_->setEnabled(false);
    nextButton()->setEnabled(false);
    finder_ = std::make_unique<Partition>();
    finder_->skipFoundVolumes = !request_.doNotSkipVolumeSize;
    if (request_.customEndSector >= 0) {
        finder_->customStartSector = request_.customStartSector;
        finder_->customEndSector = request_.customEndSector;
    }
    MudlarkState& state = sharedState();
    if (state.entryPage == kDrivePage)
        state.reader = std::make_unique<SourceReadSeek>(state.mapFile);
    finder_->observer = observer_.get();
    if (!state.reader || !openSource(*state.reader, request_.drivePath)) {
        nextButton()->setEnabled(true);
        backButton()->setEnabled(true);
        showMessage(kMsgFileNotOpened);
        return;
    }
    list_.clear(VolumeList::Mode::Sweep);
    showRows();
    finder_->control = &control_;
    finder_->entries = nullptr;  // the page adds each hit as it is reported
    backButton()->setEnabled(false);
    finished_ = false;
    stopPressed_ = false;
    Partition* finder = finder_.get();
    readWriteInterface* reader = state.reader.get();
    worker_ = std::thread([this, finder, reader] {
        finder->sweepSectors(*reader);
        QMetaObject::invokeMethod(
            this, [this] { sweepEnded(); }, Qt::QueuedConnection);
    });
}

void PopulateDriveDlg::sweepEnded() {
    if (worker_.joinable()) worker_.join();
    finished_ = true;
    backButton()->setEnabled(true);
    statusLabel()->setText(QString::fromLatin1(kStatusSweepStopped));
    if (stopPressed_) {
        // Not a complete sweep: say so, and what it kept.
        showMessage("Sweep stopped. The " + std::to_string(list_.entries().size()) +
                    " volume(s) found before the stop are kept.");
    } else {
        showMessage(kMsgPopulated);
    }
    statusLabel()->setText(QString::fromLatin1(kStatusFinished));
    finder_.reset();
    if (!list_.entries().empty()) custom_->setEnabled(true);
    addCustom_->setEnabled(true);
    progressBar()->setVisible(false);
    stop_->setVisible(false);
    nextButton()->setEnabled(true);
    statusLabel()->setText(QString::fromLatin1(kStatusSelectVolume));
    emit searchFinished();
}

void PopulateDriveDlg::onStop() {
    if (finder_) {
        control_.requestStop();
        if (searchRunning()) stopPressed_ = true;
    }
    backButton()->setEnabled(true);
}

void PopulateDriveDlg::releaseBeforeLeaving() {
    stopWorker();
}

void PopulateDriveDlg::showRows() {
    listView_->blockSignals(true);
    listView_->clear();
    for (const auto& row : list_.rows()) {
        QStringList cells;
        for (const auto& c : row.cells) cells << QString::fromStdString(c);
        // A file system that is recognised but has no reader in this build says so.
        if (cells.size() > 1)
            if (const FsDescriptor* d = findFileSystem(row.cells[1]); d && !d->hasReader())
                cells[1] += QStringLiteral(" (not supported yet)");
        listView_->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    listView_->blockSignals(false);
    emit rowsChanged();
}

void PopulateDriveDlg::onRowSelected() {
    int row = listView_->indexOfTopLevelItem(listView_->currentItem());
    if (row < 0 || std::size_t(row) >= list_.rows().size()) return;
    VolumeList::Selection s = list_.selectRow(std::size_t(row));
    selectedVolume_->setText(QString::fromStdString(s.selectedVolume));
    start_->setText(QString::fromStdString(s.startText));
    end_->setText(QString::fromStdString(s.endText));
}

void PopulateDriveDlg::onRowClicked() {
    int row = listView_->indexOfTopLevelItem(listView_->currentItem());
    if (row < 0 || std::size_t(row) >= list_.rows().size()) return;
    if (auto i = list_.treatAsForRow(std::size_t(row))) treatAs_->setCurrentIndex(int(*i));
}

void PopulateDriveDlg::onCustomSettings() {
    setCustomGroupEnabled(custom_->isChecked());
}

void PopulateDriveDlg::onFilterEntries() {
    list_.filterEntries();
    showRows();
}

void PopulateDriveDlg::onAddCustomVolume() {
    std::size_t row = list_.addCustomVolume();
    custom_->setEnabled(true);
    custom_->setChecked(true);
    setCustomGroupEnabled(true);
    showRows();
    listView_->setCurrentItem(listView_->topLevelItem(int(row)));
    start_->setText(QStringLiteral("0"));
    end_->setText(QStringLiteral("0"));
}

void PopulateDriveDlg::onNext() {
    if (searchRunning()) return;
    VolumeList::NextInput in;
    int row = listView_->indexOfTopLevelItem(listView_->currentItem());
    if (row >= 0 && listView_->currentItem()->isSelected()) in.selectedRow = std::size_t(row);
    in.customTicked = custom_->isChecked();
    in.startText = start_->text().toStdString();
    in.endText = end_->text().toStdString();
    if (in.customTicked && treatAs_->currentIndex() >= 0)
        in.treatAs = treatAs_->currentText().toStdString();
    VolumeList::NextResult r = list_.next(in);
    finder_.reset();
    if (!r.message.empty()) showMessage(r.message);
    switch (r.action) {
        case VolumeList::NextAction::Raw:
            selectedEntry_ = r.selectedEntry;
            showNextPage(createPage(kRawRecoveryPage, *this));
            break;
        case VolumeList::NextAction::RecoveryMode:
            selectedEntry_ = r.selectedEntry;
            showNextPage(std::make_unique<ParceModeNtfsDlg>(this));
            break;
        default:
            break;
    }
}

}  // namespace mudlark::ui
