// The advanced-options page on the offscreen platform: the search for MFT copies and FAT
// tables on damaged copies of the sample disk's volumes (boot sectors zeroed), the lists it
// fills, and Next into an advanced scan that lists the files; and, on a slow synthetic volume,
// Pause, Resume, Stop and Back while the search runs.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "disk/file_read_seek.h"
#include "gui_support.h"
#include "results/scan_driver.h"
#include "support/fixtures.h"
#include "ui/advance_options.h"
#include "ui/page_ids.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/volume_scan_dlg.h"
#include "ui/xhtml_tree.h"

using namespace mudlark;
using namespace mudlark::ui;
using mudlark::test::UiCapture;

namespace {

// A volume of zeros that takes its time: every read waits a few milliseconds, so a search
// over it runs until the test stops it. Counts the reads made.
class SlowZeros : public readWriteInterface {
  public:
    mutable std::atomic<int> reads{0};
    bool open(std::string) override { return true; }
    std::int64_t readDirect(std::uint64_t, void* dst, std::size_t count,
                            std::string*) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::memset(dst, 0, count);
        ++reads;
        return std::int64_t(count);
    }
    std::uint64_t sizeBytes() const override { return std::uint64_t(64) << 30; }
    bool isOpen() const override { return true; }
};

// A stand-in creator that hands on a fixed volume, as the volume information page does.
class VolumeSource : public WizardPage {
  public:
    explicit VolumeSource(VolumeEntry e)
        : WizardPage(kVolumeInfoPage, nullptr, QStringLiteral("source")), entry_(std::move(e)) {}
    const VolumeEntry* selectedEntry() const override { return &entry_; }

  private:
    VolumeEntry entry_;
};

// Zeroes `count` sectors at `sector` of the file.
bool zeroSectors(const QString& path, qint64 sector, qint64 count) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(sector * 512)) return false;
    return f.write(QByteArray(int(count * 512), '\0')) == count * 512;
}

QStringList itemsOf(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

class AdvancedPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    QTemporaryDir tmp_;

    // Volume source → recovery mode (Advanced, with `max`) → Next: the advanced-options page.
    advanceOptions* openAdvancedPage(const VolumeEntry& entry, const QString& max = "3") {
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<VolumeSource>(entry));
        window_->pushPage(std::make_unique<ParceModeNtfsDlg>(window_->currentPage()));
        window_->show();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        if (!mode || !mode->advancedMode()->isEnabled()) return nullptr;
        mode->advancedMode()->click();
        mode->maxFileSystems()->setText(max);
        mode->nextButton()->click();
        return test::currentAs<advanceOptions>(*window_);
    }

    // A bare copy of a sample-disk volume with the given sectors zeroed.
    QString damagedVolume(const char* name, qint64 start, qint64 sectors,
                          const QList<qint64>& zeroed) {
        const QString path = tmp_.filePath(QString::fromLatin1(name));
        QFile::remove(path);
        if (!test::extractBytes(test::sampleDisk(), start * 512, sectors * 512, path)) return {};
        for (qint64 s : zeroed)
            if (!zeroSectors(path, s, 1)) return {};
        return path;
    }

    // The slow synthetic volume as the shared reader, and the page searching it.
    advanceOptions* slowSearch(SlowZeros*& source) {
        auto zeros = std::make_unique<SlowZeros>();
        source = zeros.get();
        sharedState().reader = std::move(zeros);
        VolumeEntry e;
        e.fileSystem = "NTFS";
        e.devicePath = "/dev/slow";
        e.sizeText = "65536  MB";
        advanceOptions* page = openAdvancedPage(e);
        if (!page) return nullptr;
        QElapsedTimer t;
        t.start();
        while (source->reads.load() == 0 && t.elapsed() < 10000) QTest::qWait(5);
        return source->reads.load() > 0 ? page : nullptr;
    }

    // Reads stay put for a while: the search is paused or has ended.
    static bool readsStayPut(SlowZeros* source) {
        QTest::qWait(150);  // a read under way finishes
        const int before = source->reads.load();
        QTest::qWait(200);
        return source->reads.load() == before;
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!test::sampleDisk().isEmpty(), "the sample disk could not be unpacked");
    }
    void init() { sharedState().reset(); }
    void cleanup() {
        window_.reset();
        sharedState().reset();
    }

    // The page's fixed decisions: the maximum typed on the recovery-mode page, and exFAT's
    // cluster list showing shifts while handing on sectors.
    void maximumAndExfatShifts() {
        for (const char* text : {"0", "-5", "abc", ""})
            QCOMPARE(maxCandidatesFrom(text), std::int64_t(3));
        QCOMPARE(maxCandidatesFrom("1"), std::int64_t(1));
        QCOMPARE(maxCandidatesFrom("12"), std::int64_t(12));

        Candidate heap{CandidateKind::Heap, "HEAP_OFFSET_ENTRY:0", 4096, {256, 8, 64}};
        std::vector<ClusterChoice> shifts = clusterChoices(AdvancedKind::ExFat, heap);
        QCOMPARE(shifts.size(), std::size_t(3));
        QCOMPARE(shifts[0].text, std::string("8"));
        QCOMPARE(shifts[0].sectors, 256);
        Candidate table{CandidateKind::Fat16, "FAT64_ENTRY:0", 2048, {8}};
        ScanOptions o = advancedScanOptions(AdvancedKind::ExFat, table, &heap, shifts[0].sectors);
        QCOMPARE(o.mode, ScanMode::Advanced);
        QCOMPARE(o.fatSector, std::int64_t(2048));
        QCOMPARE(o.heapSector, std::int64_t(4096));
        QCOMPARE(o.sectorsPerCluster, 256);
        QCOMPARE(o.mftSector, std::int64_t(-1));
        QCOMPARE(clusterChoices(AdvancedKind::Fat32, table)[0].text, std::string("8"));
    }

    // A volume whose boot sectors are gone: the search finds the structures, the lists offer
    // them, and Next runs the advanced scan from the chosen one, which lists the files. Back
    // from the scan page returns to the lists as they were.
    void searchThenAdvancedScanListsTheFiles_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QStringList>("heaps");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("clusterSize");  // the value to pick
        QTest::addColumn<QStringList>("folders");  // found below the root
        const QString done = QStringLiteral("Parsing done.Click Next to continue.");
        // FAT32: boot sector, FSInfo and their backups zeroed; the FAT and its copy are found
        // (at sector 32, the reserved sectors); the volume was made with one sector per cluster.
        QTest::newRow("FAT32") << "FAT32"
                               << "TFS :" << QStringList{"FAT32_ENTRY:0", "FAT32_ENTRY:1"}
                               << QStringList{}
                               << "Number of FAT32-ENTRY found = 2 . Please select the choice "
                                  "from combo box and click Next button to proceed."
                               << done << "1" << QStringList{"Documents", "Pictures"};
        // NTFS: boot sector and its backup zeroed; the $MFT is found, its mirror is not (it
        // holds four records, without $Boot); 4 KiB clusters, the usual size, offered first.
        QTest::newRow("NTFS") << "NTFS"
                              << "TFS :" << QStringList{"MFT_ENTRY:0"} << QStringList{}
                              << "Number of MFT-ENTRY found = 1 . Please select the choice from "
                                 "combo box and click Next button to proceed."
                              << "Parsing done.Click next to continue."
                              << "8" << QStringList{"Documents", "Pictures"};
        // FAT16, on a volume named "fat": the boot sector zeroed (FAT16 keeps no backup); the
        // FAT and its copy; 2 KiB clusters, the usual size, offered first.
        QTest::newRow("FAT16") << "fat"
                               << "Total fat16 Entries Found:"
                               << QStringList{"FAT_ENTRY:0", "FAT_ENTRY:1"} << QStringList{}
                               << "Number of FAT-ENTRY found = 2 . Please select the choice from "
                                  "combo box and click Next button to proceed."
                               << done << "4" << QStringList{"Docs"};
        // exFAT: main and backup boot regions zeroed; the heap comes from the root folder's
        // bitmap and up-case entries, and with it the cluster shift 3 (4 KiB clusters).
        QTest::newRow("exFAT") << "exFAT"
                               << "Total fat64 Entries Found:" << QStringList{"FAT64_ENTRY:0"}
                               << QStringList{"HEAP_OFFSET_ENTRY:0"}
                               << "Number of FAT64-ENTRY found = 1 and Number of HeapOffset-ENTRY "
                                  "found =  1  . Please select the choice from ( Entry and Heap ) "
                                  "Combobox and click Next button to proceed."
                               << done << "3" << QStringList{"Docs", "Many"};
    }
    void searchThenAdvancedScanListsTheFiles() {
        QFETCH(QString, fileSystem);
        QFETCH(QString, label);
        QFETCH(QStringList, tables);
        QFETCH(QStringList, heaps);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, clusterSize);
        QFETCH(QStringList, folders);
        UiCapture ui;
        QString image;
        qint64 sectors = 0;
        if (fileSystem == "exFAT" || fileSystem == "fat") {
            // Volumes made by the standard tools, copied and damaged here.
            const bool exfat = fileSystem == "exFAT";
            if (exfat && (!test::haveTool("mkfs.exfat") || !test::haveTool("mount.exfat-fuse") ||
                          !test::haveTool("losetup")))
                MUDLARK_QSKIP_TOOLS("mkfs.exfat / exfat-fuse / losetup missing");
            if (!exfat && (!test::haveTool("mkfs.fat") || !test::haveTool("mcopy")))
                MUDLARK_QSKIP_TOOLS("needs mkfs.fat and mtools");
            const QString made = QString::fromStdString(
                exfat ? test::fixtureImage("exfat_image.sh", "exfat_image.img")
                      : test::fixtureImage("fat16_image.sh", "advanced_fat16.img"));
            QVERIFY(!made.isEmpty());
            image =
                tmp_.filePath(exfat ? QStringLiteral("exfat.img") : QStringLiteral("fat16.img"));
            QFile::remove(image);
            QVERIFY(QFile::copy(made, image));
            QFile::setPermissions(image, QFile::ReadOwner | QFile::WriteOwner);
            sectors = QFileInfo(image).size() / 512;
            // exFAT: the main and backup boot regions; FAT16: the boot sector.
            QVERIFY(zeroSectors(image, 0, exfat ? 24 : 1));
        } else {
            const bool fat = fileSystem == "FAT32";
            const qint64 start = fat ? test::kSampleFatStart : test::kSampleNtfsStart;
            sectors = fat ? test::kSampleFatSectors : test::kSampleNtfsSectors;
            image = damagedVolume(fat ? "fat32.img" : "ntfs.img", start, sectors,
                                  fat ? QList<qint64>{0, 1, 6, 7} : QList<qint64>{0, sectors - 1});
        }
        QVERIFY(!image.isEmpty());
        auto source = std::make_unique<FileReadSeek>();
        QVERIFY(source->open(image.toStdString()));
        sharedState().reader = std::move(source);
        VolumeEntry e;
        e.fileSystem = fileSystem.toStdString();
        e.devicePath = image.toStdString();
        e.sizeText = std::to_string(sectors / 2048) + "  MB";

        advanceOptions* page = openAdvancedPage(e);
        QVERIFY(page);
        QCOMPARE(page->title(), QStringLiteral("ADVANCE OPTIONS"));
        QCOMPARE(page->candidateLabel()->text(), label);
        QCOMPARE(page->heapList()->isHidden(), heaps.isEmpty());
        QVERIFY(!page->clusterList()->isHidden());
        QVERIFY(!page->nextButton()->isEnabled());
        QSignalSpy finished(page, &advanceOptions::searchFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);

        QCOMPARE(itemsOf(page->candidateList()), tables);
        QCOMPARE(itemsOf(page->heapList()), heaps);
        QCOMPARE(page->candidateList()->currentIndex(), 0);
        QCOMPARE(ui.messages, std::vector<std::string>{message.toStdString()});
        QCOMPARE(page->statusLabel()->text(), status);
        QVERIFY(page->nextButton()->isEnabled() && page->backButton()->isEnabled());
        QVERIFY(page->progressBar()->isHidden() && page->pauseButton()->isHidden() &&
                page->stopButton()->isHidden());
        // Every power of two the file system allows, without repeats.
        QStringList spc = itemsOf(page->clusterList());
        QCOMPARE(spc.size(), fileSystem == "exFAT" ? 17 : 8);
        QCOMPARE(spc.removeDuplicates(), 0);
        QCOMPARE(page->clusterList()->currentIndex(), 0);
        page->clusterList()->setCurrentIndex(page->clusterList()->findText(clusterSize));

        // What Next hands on: the chosen positions, in sectors of the volume.
        const ScanOptions o = page->scanOptions();
        const CandidateLists& found = page->candidates();
        QCOMPARE(o.mode, ScanMode::Advanced);
        QCOMPARE(o.sectorsPerCluster,
                 fileSystem == "exFAT" ? 1 << clusterSize.toInt() : clusterSize.toInt());
        QCOMPARE(fileSystem == "NTFS" ? o.mftSector : o.fatSector,
                 std::int64_t(found.tables[0].sector));
        QCOMPARE(o.heapSector,
                 heaps.isEmpty() ? std::int64_t(-1) : std::int64_t(found.heaps[0].sector));
        if (fileSystem == "FAT32") QCOMPARE(o.fatSector, std::int64_t(32));

        page->nextButton()->click();
        auto* scan = test::currentAs<VolumeScanDlg>(*window_);
        QVERIFY(scan);
        QCOMPARE(scan->scanMode(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!scan->scanRunning(), 60000);
        QVERIFY2(scan->scanOutcome().ok, scan->scanOutcome().failureText.c_str());
        QTreeWidgetItem* root = scan->tree()->topLevelItem(0);
        QVERIFY(root);
        for (const QString& folder : folders)
            QVERIFY2(test::childNamed(root, folder), qPrintable(folder));

        scan->backButton()->click();
        QCOMPARE(test::currentAs<advanceOptions>(*window_), page);
        QCOMPARE(page->clusterList()->currentText(), clusterSize);
        QVERIFY(page->nextButton()->isEnabled());
    }

    // Pause holds the search where it is, Resume lets it go on, Stop ends it with what it
    // found (nothing here) and opens Back and Next; Next without a candidate stays put.
    void pauseResumeAndStop() {
        UiCapture ui;
        SlowZeros* source = nullptr;
        advanceOptions* page = slowSearch(source);
        QVERIFY(page);
        QVERIFY(page->searchRunning());
        QVERIFY(!page->progressBar()->isHidden() && !page->pauseButton()->isHidden());

        page->pauseButton()->click();
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kPausePressedText));
        QVERIFY(!page->pauseButton()->isEnabled() && page->resumeButton()->isEnabled());
        QVERIFY(readsStayPut(source));

        page->resumeButton()->click();
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kResumePressedText));
        const int afterResume = source->reads.load();
        QTRY_VERIFY_WITH_TIMEOUT(source->reads.load() > afterResume + 2, 10000);

        // Stop while paused: the search wakes up, sees the stop and ends.
        page->pauseButton()->click();
        QSignalSpy finished(page, &advanceOptions::searchFinished);
        page->stopButton()->click();
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("stop button pressed"));
        QVERIFY(page->backButton()->isEnabled() && page->nextButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(readsStayPut(source));
        QCOMPARE(page->candidateList()->count(), 0);
        QCOMPARE(ui.messages, std::vector<std::string>{"Number of MFT-ENTRY found = 0 . Please "
                                                       "select the choice from combo box and "
                                                       "click Next button to proceed."});
        page->nextButton()->click();
        QCOMPARE(test::currentAs<advanceOptions>(*window_), page);
    }

    // Back during the search (running or paused) stops it, waits for it and shows the
    // recovery-mode page again; the exit button stops it before the program ends. The stopped
    // search shows nothing afterwards.
    void leavingStopsTheSearch_data() {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("exit");
        QTest::newRow("Back while running") << false << false;
        QTest::newRow("Back while paused") << true << false;
        QTest::newRow("exit while paused") << true << true;
    }
    void leavingStopsTheSearch() {
        QFETCH(bool, paused);
        QFETCH(bool, exit);
        UiCapture ui;
        SlowZeros* source = nullptr;
        advanceOptions* page = slowSearch(source);
        QVERIFY(page);
        if (paused) page->pauseButton()->click();
        if (exit) {
            QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);
            page->exitButton()->click();
            QCOMPARE(exits.count(), 1);
            QVERIFY(!page->searchRunning());
            QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kAllThreadsStoppedText));
        } else {
            QVERIFY(page->backButton()->isEnabled());
            page->backButton()->click();
            QVERIFY(test::currentAs<ParceModeNtfsDlg>(*window_));
            QCOMPARE(window_->pageCount(), 2);
        }
        QVERIFY(readsStayPut(source));
        QVERIFY(ui.messages.empty());
    }
};

QTEST_MAIN(AdvancedPageTest)
#include "advanced_page_test.moc"
