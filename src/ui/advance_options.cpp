/*
 * Runs the advanced-options wizard page. The constructor takes the volume and the candidate
 * maximum from the creator chain, builds the three lists with their hints and the worker buttons,
 * wires them, and starts the search at once. startSearch gives a VolumeView to the ScanDriver
 * worker, which writes found_ and then queues searchEnded onto the page's thread. searchEnded
 * joins the worker, splits found_ into lists_ and fills the drop-downs. fillClusterList rebuilds
 * the cluster list whenever the candidate that fixes cluster sizes changes. leaving_ stops a late
 * searchEnded from touching a page that is being left.
 */
#include "ui/advance_options.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cctype>
#include <charconv>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/scan_observer.h"
#include "ui/volume_scan_dlg.h"

namespace mudlark::ui {
namespace {

// Registers the factory for kAdvancedOptionsPage; the requesting page becomes this page's creator,
// and the constructor reads the volume from it.
const PageRegistrar kRegistrar(kAdvancedOptionsPage, [](WizardPage& creator) {
    return std::make_unique<advanceOptions>(&creator);
});

constexpr int kIndexRole = Qt::UserRole + 1;    // list items: index into the candidate list
constexpr int kSectorsRole = Qt::UserRole + 2;  // cluster items: sectors per cluster

// The volume's size: its size text (whole MiB, rounded down), widened to the end of the
// source when that lies less than 1 MiB further; the whole rest of the source when the text
// gives no size.
std::uint64_t volumeBytes(const VolumeEntry& volume, const readWriteInterface& source) {
    // Sectors are taken as 512 bytes. For example, start sector 2048 gives byte offset 1,048,576.
    const std::uint64_t start = std::uint64_t(volume.startSector) * 512;
    const std::uint64_t total = source.sizeBytes();
    // A volume that starts at or past the end of the source gets 0 rather than wrapping round.
    const std::uint64_t rest = total > start ? total - start : 0;
    const std::string& t = volume.sizeText;
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    std::uint64_t mib = 0;
    // Parses only the leading digits, so "100 MB" gives 100; text with no digits leaves mib at 0,
    // which selects the rest of the source.
    std::from_chars(t.data() + i, t.data() + t.size(), mib);
    // The cap of 2^40 MiB keeps mib * 1048576 within 2^60, so the product cannot overflow; a
    // larger value counts as no size.
    const std::uint64_t bytes = mib <= (std::uint64_t(1) << 40) ? mib * 1048576 : 0;
    // Example: size text "100" gives 104,857,600 bytes; a rest of 105,369,600 is 512,000 bytes
    // longer (under 1 MiB), so the rest is returned. A rest 2 MiB longer keeps 104,857,600.
    if (bytes == 0 || (rest >= bytes && rest - bytes < 1048576)) return rest;
    return bytes;
}

// Rounds down to the largest whole unit: 8 sectors give 4096 bytes, "4 KiB clusters"; 3 sectors
// give "1 KiB clusters"; 2048 sectors give "1 MiB clusters"; 1 sector gives "512-byte clusters".
QString clusterSizeText(int sectors) {
    const qint64 bytes = qint64(sectors) * 512;
    if (bytes >= (qint64(1) << 20)) return QStringLiteral("%1 MiB clusters").arg(bytes >> 20);
    if (bytes >= 1024) return QStringLiteral("%1 KiB clusters").arg(bytes >> 10);
    return QStringLiteral("%1-byte clusters").arg(bytes);
}

// Where the chosen candidate lies, beside its list.
QString positionText(const std::vector<Candidate>& list, int index) {
    // Index -1 (an empty drop-down) or any out-of-range index gives empty text, which clears the
    // hint.
    if (index < 0 || std::size_t(index) >= list.size()) return {};
    return QStringLiteral("at sector %1 of the volume").arg(list[std::size_t(index)].sector);
}

}  // namespace

advanceOptions::advanceOptions(WizardPage* creator)
    : WizardPage(kAdvancedOptionsPage, creator, QStringLiteral("ADVANCE OPTIONS")),
      observer_(new ScanObserverBridge(this)) {
    // The volume and the maximum come from the recovery-mode page that made this page.
    bool found = false;
    // Walks up the creator chain, not just one step, so pages between here and the recovery-mode
    // page do not hide it.
    for (WizardPage* p = creator; p && !found; p = p->creator()) {
        if (auto* modes = qobject_cast<ParceModeNtfsDlg*>(p)) {
            volume_ = modes->volume();
            maxCandidates_ = maxCandidatesFrom(modes->maxFileSystemsText().toStdString());
            found = true;
        }
    }
    // Fallback: the creator's selected entry, with maxCandidates_ left at its default of 3.
    if (!found && creator && creator->selectedEntry()) volume_ = *creator->selectedEntry();
    // A file system outside the four supported ones gives None; startSearch then searches nothing
    // and Next stays disabled.
    kind_ = advancedKindFor(volume_.fileSystem);

    addVolumeInfo(volume_);

    group_ = new QGroupBox(QStringLiteral("Advanced Input:"));
    auto* grid = new QGridLayout(group_);
    tablesLabel_ = new QLabel(QString::fromLatin1(candidateListLabel(kind_)));
    tables_ = new QComboBox;
    tables_->setObjectName(QStringLiteral("candidates"));
    clusterLabel_ = new QLabel(QStringLiteral("Sector Per Cluster :"));
    cluster_ = new QComboBox;
    cluster_->setObjectName(QStringLiteral("sectorsPerCluster"));
    clusterHint_ = new QLabel;
    clusterHint_->setObjectName(QStringLiteral("clusterHint"));
    heapsLabel_ = new QLabel(QStringLiteral("Heap Offset :"));
    heaps_ = new QComboBox;
    heaps_->setObjectName(QStringLiteral("heapOffsets"));
    for (QComboBox* c : {tables_, cluster_, heaps_}) c->setMinimumWidth(220);
    tablesHint_ = new QLabel;
    tablesHint_->setObjectName(QStringLiteral("candidateHint"));
    heapsHint_ = new QLabel;
    heapsHint_->setObjectName(QStringLiteral("heapHint"));
    grid->addWidget(tablesLabel_, 0, 0);
    grid->addWidget(tables_, 0, 1);
    grid->addWidget(tablesHint_, 0, 2);
    grid->addWidget(clusterLabel_, 1, 0);
    grid->addWidget(cluster_, 1, 1);
    grid->addWidget(clusterHint_, 1, 2);
    grid->addWidget(heapsLabel_, 2, 0);
    grid->addWidget(heaps_, 2, 1);
    grid->addWidget(heapsHint_, 2, 2);
    // The empty stretching column 3 takes the spare width, so the label, list and hint columns
    // keep their natural sizes.
    grid->setColumnStretch(3, 1);
    body()->addWidget(group_);

    auto* help = new QLabel(
        QStringLiteral("The volume is searched for the places its advanced scan can start from: "
                       "copies of the MFT (NTFS), allocation tables (FAT) and the cluster heap "
                       "(exFAT). Choose one of each list and click Next."));
    help->setWordWrap(true);
    body()->addWidget(help);

    auto* actions = new QHBoxLayout;
    pause_ = new QPushButton(QStringLiteral("Pause"));
    pause_->setObjectName(QStringLiteral("pause"));
    resume_ = new QPushButton(QStringLiteral("Resume"));
    resume_->setObjectName(QStringLiteral("resume"));
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setObjectName(QStringLiteral("stop"));
    actions->addStretch(1);
    for (QPushButton* b : {pause_, resume_, stop_}) {
        // With auto-default off, focusing one of these buttons does not make it the default button
        // that Return presses.
        b->setAutoDefault(false);
        actions->addWidget(b);
    }
    body()->addLayout(actions);
    body()->addStretch(1);

    connect(pause_, &QPushButton::clicked, this, &advanceOptions::onPause);
    connect(resume_, &QPushButton::clicked, this, &advanceOptions::onResume);
    connect(stop_, &QPushButton::clicked, this, &advanceOptions::onStop);
    // In exFAT the heap fixes the cluster sizes, so a table change rebuilds the cluster list only
    // when there is no heap to take them from.
    connect(tables_, &QComboBox::currentIndexChanged, this, [this] {
        tablesHint_->setText(positionText(lists_.tables, tables_->currentIndex()));
        if (kind_ != AdvancedKind::ExFat || heaps_->count() == 0) fillClusterList();
    });
    connect(heaps_, &QComboBox::currentIndexChanged, this, [this] {
        heapsHint_->setText(positionText(lists_.heaps, heaps_->currentIndex()));
        if (kind_ == AdvancedKind::ExFat) fillClusterList();
    });
    // Fires only on user changes; fillClusterList blocks this signal and sets the hint itself.
    connect(cluster_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant v = cluster_->currentData(kSectorsRole);
        clusterHint_->setText(v.isValid() ? clusterSizeText(v.toInt()) : QString());
    });
    connect(observer_, &ScanObserverBridge::rangeChanged, this,
            [this](qint64 lo, qint64 hi) { progressBar()->setRange(int(lo), int(hi)); });
    connect(observer_, &ScanObserverBridge::positionChanged, this,
            [this](qint64 pos) { progressBar()->setValue(int(pos)); });
    connect(observer_, &ScanObserverBridge::statusChanged, statusLabel(), &QLabel::setText);

    // The search starts from the constructor, so the page is already searching when it is first
    // shown.
    startSearch();
}

advanceOptions::~advanceOptions() {
    // Set before the join, so a searchEnded queued by the finishing worker returns at once. The
    // join keeps the worker from writing found_ or using observer_ after the page is gone.
    leaving_ = true;
    stopAndJoin();
}

void advanceOptions::showWorkerControls(bool on) {
    progressBar()->setVisible(on);
    pause_->setVisible(on);
    resume_->setVisible(on);
    stop_->setVisible(on);
    pause_->setEnabled(on);
    // Resume always starts disabled; only onPause enables it.
    resume_->setEnabled(false);
    stop_->setEnabled(on);
}

void advanceOptions::startSearch() {
    // Nothing to choose until the search has ended.
    nextButton()->setEnabled(false);
    // The cluster row shows for every supported kind; the heap row shows only for exFAT.
    clusterLabel_->setVisible(kind_ != AdvancedKind::None);
    cluster_->setVisible(kind_ != AdvancedKind::None);
    clusterHint_->setVisible(kind_ != AdvancedKind::None);
    heapsLabel_->setVisible(offersHeapList(kind_));
    heaps_->setVisible(offersHeapList(kind_));
    // The early returns below leave the worker controls hidden, because no search runs then.
    showWorkerControls(false);
    if (kind_ == AdvancedKind::None) {
        statusLabel()->setText(QString::fromLatin1(kNotValidDriveStatus));
        return;
    }
    MudlarkState& state = sharedState();
    if (!state.reader) {
        showMessage(kRestartProgramText);
        return;
    }
    // A mounted volume is searched (and later scanned) through its own device.
    if (state.isVolumeSelected && !openSource(*state.reader, volume_.devicePath)) return;

    statusLabel()->setText(QString::fromStdString(searchingStatus(kind_)));
    // The view covers only the volume: it starts at startSector * 512 and is volumeBytes long, and
    // it is copied into the worker's lambda.
    VolumeView view(state.reader.get(), std::uint64_t(volume_.startSector) * 512,
                    volumeBytes(volume_, *state.reader));
    const CandidateSearch what = searchFor(kind_, maxCandidates_);
    showWorkerControls(true);
    // 0–1000 holds until the observer reports its own range through rangeChanged.
    progressBar()->setRange(0, 1000);
    progressBar()->setValue(0);
    // Back stays usable: it stops the search and waits for it.
    driver_.startTask(
        [this, view, what](ScanControl& control) mutable {
            view.setErrorTarget(observer_);
            // found_ is written only on the worker; searchEnded reads it after join, so the two
            // never touch it at once.
            found_ = searchCandidates(view, what, *observer_, control);
        },
        *observer_,
        [this] {
            // Whatever thread runs this completion callback, the queued call runs searchEnded on
            // the page's own thread, where widgets may be changed.
            QMetaObject::invokeMethod(
                this, [this] { searchEnded(); }, Qt::QueuedConnection);
        });
}

void advanceOptions::searchEnded() {
    if (leaving_) return;
    // The worker has reported completion, but join makes sure it has fully finished before found_
    // is read.
    driver_.join();
    observer_->flush();
    lists_ = splitCandidates(kind_, found_);
    // With signals blocked, refilling does not call fillClusterList once per added item; it runs
    // once, further down, with both lists complete.
    const QSignalBlocker blockTables(tables_), blockHeaps(heaps_);
    tables_->clear();
    heaps_->clear();
    for (std::size_t i = 0; i < lists_.tables.size(); ++i) {
        const Candidate& c = lists_.tables[i];
        // Each item stores its index into lists_ twice: as user data and under kIndexRole.
        tables_->addItem(QString::fromStdString(c.label), qulonglong(i));
        tables_->setItemData(int(i), qulonglong(i), kIndexRole);
    }
    for (std::size_t i = 0; i < lists_.heaps.size(); ++i) {
        const Candidate& c = lists_.heaps[i];
        heaps_->addItem(QString::fromStdString(c.label), qulonglong(i));
        heaps_->setItemData(int(i), qulonglong(i), kIndexRole);
    }
    if (tables_->count()) tables_->setCurrentIndex(0);
    if (heaps_->count()) heaps_->setCurrentIndex(0);
    // The hints are set here by hand, because the blocked signals do not update them.
    tablesHint_->setText(positionText(lists_.tables, tables_->currentIndex()));
    heapsHint_->setText(positionText(lists_.heaps, heaps_->currentIndex()));
    fillClusterList();

    showWorkerControls(false);
    nextButton()->setEnabled(true);
    // Back may have been disabled by the wizard while the search ran; both buttons become usable
    // now.
    backButton()->setEnabled(true);
    const SearchEndTexts texts = searchEndTexts(kind_, lists_.tables.size(), lists_.heaps.size());
    if (!texts.status.empty()) statusLabel()->setText(QString::fromStdString(texts.status));
    // Emitted once the lists, hints and buttons are final, before the end-of-search message is
    // shown.
    emit searchFinished();
    showMessage(texts.message);
}

void advanceOptions::fillClusterList() {
    // Example: 8 sectors chosen for table 0, then table 1 offers 4, 8 and 16: 8 stays selected. If
    // table 1 offers only 1 and 2, the first item, 1, is selected.
    const QVariant keep = cluster_->currentData(kSectorsRole);
    const Candidate* table =
        tables_->currentIndex() >= 0 && std::size_t(tables_->currentIndex()) < lists_.tables.size()
            ? &lists_.tables[std::size_t(tables_->currentIndex())]
            : nullptr;
    const Candidate* heap =
        heaps_->currentIndex() >= 0 && std::size_t(heaps_->currentIndex()) < lists_.heaps.size()
            ? &lists_.heaps[std::size_t(heaps_->currentIndex())]
            : nullptr;
    // For exFAT this is the heap when one is chosen, otherwise the table.
    const Candidate* source = clusterSource(kind_, table, heap);
    {
        // Blocks the change signal while refilling; the hint is set once after the block ends.
        const QSignalBlocker block(cluster_);
        cluster_->clear();
        if (source) {
            for (const ClusterChoice& c : clusterChoices(kind_, *source)) {
                cluster_->addItem(QString::fromStdString(c.text));
                cluster_->setItemData(cluster_->count() - 1, c.sectors, kSectorsRole);
            }
        }
        // A value the user picked for the previous candidate stays picked when offered.
        int index = cluster_->count() ? 0 : -1;
        if (keep.isValid()) {
            const int same = cluster_->findData(keep, kSectorsRole);
            if (same >= 0) index = same;
        }
        // -1 on an empty list clears the selection, so choiceComplete fails and Next does nothing.
        cluster_->setCurrentIndex(index);
    }
    const QVariant v = cluster_->currentData(kSectorsRole);
    clusterHint_->setText(v.isValid() ? clusterSizeText(v.toInt()) : QString());
}

bool advanceOptions::choiceComplete() const {
    const int t = tables_->currentIndex(), c = cluster_->currentIndex();
    // A heap is not required, even for exFAT; while the worker runs, the result is always false.
    return !driver_.running() && t >= 0 && std::size_t(t) < lists_.tables.size() && c >= 0;
}

ScanOptions advanceOptions::scanOptions() const {
    if (!choiceComplete()) return ScanOptions{};
    const Candidate& table = lists_.tables[std::size_t(tables_->currentIndex())];
    const int h = heaps_->currentIndex();
    const Candidate* heap =
        h >= 0 && std::size_t(h) < lists_.heaps.size() ? &lists_.heaps[std::size_t(h)] : nullptr;
    // heap is null when none is chosen; advancedScanOptions then leaves the heap sector unset.
    return advancedScanOptions(kind_, table, heap, cluster_->currentData(kSectorsRole).toInt());
}

void advanceOptions::onNext() {
    // Without a candidate and a cluster size there is nothing to scan from.
    if (!choiceComplete()) return;
    // The scan page is created with this page as its creator.
    showNextPage(createPage(kScanPage, *this));
}

void advanceOptions::onPause() {
    if (!driver_.running()) return;
    driver_.pause();  // reports "Pause button pressed"
    pause_->setEnabled(false);
    resume_->setEnabled(true);
}

void advanceOptions::onResume() {
    // Checking resume_'s enabled state keeps a resume that does not follow a pause from reaching
    // the driver.
    if (!driver_.running() || !resume_->isEnabled()) return;
    driver_.resume();  // reports "Resume button pressed"
    pause_->setEnabled(true);
    resume_->setEnabled(false);
}

void advanceOptions::onStop() {
    if (!driver_.running()) return;
    // Also wakes a paused search; it ends after its current chunk with what it found.
    driver_.control().requestStop();
    statusLabel()->setText(QString::fromLatin1(kAdvancedStopText));
    pause_->setEnabled(false);
    resume_->setEnabled(false);
    stop_->setEnabled(false);
    backButton()->setEnabled(true);
    // Next is enabled at once, but choiceComplete stays false until the worker ends, so onNext
    // ignores clicks until searchEnded has filled the lists.
    nextButton()->setEnabled(true);
}

void advanceOptions::stopAndJoin() {
    // Asks for a stop only while the worker runs; join then waits for it either way.
    if (driver_.running()) driver_.control().requestStop();
    driver_.join();
}

void advanceOptions::releaseBeforeLeaving() {
    // Read before the stop, so the stopped-threads status appears only when a search was cut
    // short.
    const bool wasRunning = driver_.running();
    // The queued searchEnded then does nothing, so the lists stay as they were.
    leaving_ = true;
    stopAndJoin();
    if (wasRunning) statusLabel()->setText(QString::fromLatin1(kAllThreadsStoppedText));
}

}  // namespace mudlark::ui
