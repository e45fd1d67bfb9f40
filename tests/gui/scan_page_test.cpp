// The scan page on the offscreen platform: real scans of the sample disk's volumes through
// the wizard's chain (drive page, volume information, recovery mode), the result tree, the
// file list, Save and Search; and, with a reader that waits for the test, the worker's
// Pause, Resume, Stop, the busy answers and leaving while a worker runs.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "disk/file_read_seek.h"
#include "fs/registry.h"
#include "gui_support.h"
#include "results/name_search.h"
#include "support/fixtures.h"
#include "ui/check_list_ctrl.h"
#include "ui/drive_parsing_modes.h"
#include "ui/page_ids.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/physical_drive_dialog.h"
#include "ui/populate_drive_dlg.h"
#include "ui/scan_observer.h"
#include "ui/volume_operations.h"
#include "ui/volume_scan_dlg.h"
#include "ui/xhtml_tree.h"

using namespace mudlark;
using namespace mudlark::ui;
using mudlark::test::UiCapture;

namespace {

// A reader whose scan waits for the test (polling its control like a real reader) and whose
// tree is `folders` folders of `files` files each.
struct Gate {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> sawStop{false};
    // info() of this node waits (on whichever thread asks) until it is reset to kNoNode.
    std::atomic<NodeId> holdNode{kNoNode};
    std::atomic<bool> held{false};
};

class GatedReader : public FsReader {
  public:
    GatedReader(std::shared_ptr<Gate> gate, int folders, int files)
        : gate_(std::move(gate)), folders_(folders), files_(files) {}

    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override {
        beginScan(options);
        observer.setRange(0, 100);
        observer.setStatus("waiting for the test");
        while (!gate_->release.load()) {
            if (control.poll()) {
                gate_->sawStop = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (control.poll()) gate_->sawStop = true;  // a paused worker waits here
        observer.setPosition(100);
        gate_->finished = true;
        return true;
    }
    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override {
        out.clear();
        if (node == 0)
            for (int f = 1; f <= folders_; ++f) out.push_back(f);
        else if (node <= folders_)
            for (int i = 0; i < files_; ++i) out.push_back(fileId(node, i));
    }
    NodeInfo info(NodeId node) const override {
        if (node == gate_->holdNode.load()) {
            gate_->held = true;
            while (gate_->holdNode.load() == node)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        NodeInfo n;
        if (node == 0) {
            n.kind = NodeKind::Folder;
        } else if (node <= folders_) {
            n.kind = NodeKind::Folder;
            n.name = "folder" + std::to_string(node);
            n.deleted = node == 2;
        } else {
            NodeId i = (node - folders_ - 1) % files_;
            n.name = "file" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt");
            n.size = 5;
        }
        return n;
    }
    EntryTexts formatEntryTimes(NodeId) const override { return {}; }
    FileTimes fileTimes(NodeId) const override { return {}; }
    SaveResult readFile(NodeId node, ByteSink& sink) override {
        const std::string name = info(node).name;
        if (!sink.write(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))
            return {SaveResult::Status::Failed, 0, sink.error};
        return {SaveResult::Status::Ok, name.size(), {}};
    }

  private:
    NodeId fileId(NodeId folder, int i) const {
        return folders_ + 1 + (folder - 1) * NodeId(files_) + i;
    }
    std::shared_ptr<Gate> gate_;
    int folders_, files_;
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

int countItems(QTreeWidget* tree) {
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) ++n;
    return n;
}

std::size_t countOf(const std::vector<std::string>& v, const std::string& s) {
    return std::size_t(std::count(v.begin(), v.end(), s));
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

qint64 utcSeconds(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// A point on an item's label: past its check box and icon, inside its text.
QPoint labelPoint(QTreeWidget* tree, QTreeWidgetItem* item) {
    QRect r = tree->visualItemRect(item);
    return QPoint(r.left() + 16 + 4 + tree->iconSize().width() + 4 + 3 +
                      tree->fontMetrics().horizontalAdvance(item->text(0)) / 2,
                  r.center().y());
}

bool isRed(QTreeWidgetItem* item) {
    return item && item->foreground(0).color() == QColor(255, 0, 0);
}

}  // namespace

class ScanPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    QTemporaryDir tmp_;
    std::shared_ptr<Gate> gate_;

    // Drive page → "Open disk image" of a bare volume → volume information → recovery mode
    // (Standard) → Next: the scan page, scanning.
    VolumeScanDlg* scanVolumeImage(const QString& image) {
        DriveSources s;
        s.sysRoot = tmp_.filePath(QStringLiteral("nosys")).toStdString();
        s.mountinfo = tmp_.filePath(QStringLiteral("nomountinfo")).toStdString();
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Physical_DriveDialog>(s));
        window_->show();
        auto* drive = test::currentAs<Physical_DriveDialog>(*window_);
        if (!drive || !drive->addImage(image.toStdString())) return nullptr;
        drive->nextButton()->click();
        auto* info = test::currentAs<VolumeOperations>(*window_);
        if (!info) return nullptr;
        info->nextButton()->click();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        if (!mode) return nullptr;
        mode->standardMode()->click();
        mode->nextButton()->click();
        return test::currentAs<VolumeScanDlg>(*window_);
    }

    // Drive page (the sample disk) → Standard partition search → the partition page's row
    // of `fileSystem` → recovery mode (Standard) → Next: the scan page, scanning.
    VolumeScanDlg* scanSamplePartition(const QString& fileSystem) {
        DriveSources s;
        s.sysRoot = tmp_.filePath(QStringLiteral("nosys")).toStdString();
        s.mountinfo = tmp_.filePath(QStringLiteral("nomountinfo")).toStdString();
        s.sampleDisk = test::sampleDisk().toStdString();
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Physical_DriveDialog>(s));
        window_->show();
        window_->currentPage()->nextButton()->click();
        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        if (!modes) return nullptr;
        modes->nextButton()->click();
        auto* partitions = test::currentAs<PopulateDriveDlg>(*window_);
        if (!partitions) return nullptr;
        QTreeWidget* rows = partitions->list();
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->text(1) == fileSystem)
                rows->setCurrentItem(rows->topLevelItem(i));
        if (!rows->currentItem()) return nullptr;
        partitions->nextButton()->click();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        if (!mode) return nullptr;
        mode->standardMode()->click();
        mode->nextButton()->click();
        return test::currentAs<VolumeScanDlg>(*window_);
    }

    QString sampleVolume(const char* name, qint64 start, qint64 sectors) {
        QString path = tmp_.filePath(QString::fromLatin1(name));
        if (!QFile::exists(path) &&
            !test::extractBytes(test::sampleDisk(), start * 512, sectors * 512, path))
            return {};
        return path;
    }

    // The page that follows a recovery-mode page (Standard) for `entry`.
    VolumeScanDlg* scanFromEntry(const VolumeEntry& entry) {
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<VolumeSource>(entry));
        window_->pushPage(std::make_unique<ParceModeNtfsDlg>(window_->currentPage()));
        window_->currentPage()->nextButton()->click();
        window_->show();
        return test::currentAs<VolumeScanDlg>(*window_);
    }

    // A scan page over a GatedReader.
    VolumeScanDlg* gatedPage(int folders = 3, int files = 4) {
        gate_ = std::make_shared<Gate>();
        auto gate = gate_;
        setReaderFactory([gate, folders, files](const std::string&) {
            return std::make_unique<GatedReader>(gate, folders, files);
        });
        sharedState().reader = std::make_unique<FileReadSeek>();
        VolumeEntry e;
        e.fileSystem = "NTFS";
        e.devicePath = "/dev/fake";
        return scanFromEntry(e);
    }

    static QTreeWidgetItem* rootItem(VolumeScanDlg* page) { return page->tree()->topLevelItem(0); }

  private slots:
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
        QVERIFY2(!test::sampleDisk().isEmpty(), "the sample disk could not be unpacked");
    }
    void init() {
        sharedState().reset();
        setMessageHandler({});
    }
    void cleanup() {
        if (gate_) gate_->holdNode = kNoNode;  // a failed check must not leave a worker held
        window_.reset();
        gate_.reset();
        setReaderFactory({});
        setFolderChooser({});
        sharedState().reset();
    }

    // Sample disk → NTFS volume → Standard → scan → open a folder → tick it → Save: the
    // files come back byte for byte with their times.
    void ntfsScanOpenTickAndSave_data() {
        QTest::addColumn<bool>("wholeDisk");
        QTest::newRow("partition of the sample disk") << true;
        QTest::newRow("volume image") << false;
    }
    void ntfsScanOpenTickAndSave() {
        QFETCH(bool, wholeDisk);
        UiCapture ui;
        ui.answerYes = true;
        VolumeScanDlg* page = nullptr;
        if (wholeDisk) {
            page = scanSamplePartition(QStringLiteral("NTFS"));
            QVERIFY(page);
            QCOMPARE(page->volume().startSector, std::uint64_t(test::kSampleNtfsStart));
        } else {
            QString image =
                sampleVolume("ntfs.img", test::kSampleNtfsStart, test::kSampleNtfsSectors);
            page = scanVolumeImage(image);
            QVERIFY(page);
            QCOMPARE(page->volumeData()->text(), image);
        }
        QVERIFY(!page->backButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);

        // The common end: the message once, Back enabled, the worker's controls hidden.
        QVERIFY(page->scanOutcome().ok);
        QCOMPARE(countOf(ui.messages, kScanDoneText), std::size_t(1));
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kScanDoneText));
        QVERIFY(page->backButton()->isEnabled());
        for (QWidget* w : {(QWidget*)page->progressBar(), (QWidget*)page->pauseButton(),
                           (QWidget*)page->resumeButton(), (QWidget*)page->stopButton()})
            QVERIFY(w->isHidden());

        // The first level, with placeholders under the folders; deleted entries in red.
        QTreeWidgetItem* root = rootItem(page);
        QCOMPARE(root->text(0), QStringLiteral("ROOT"));
        QTreeWidgetItem* docs = test::childNamed(root, QStringLiteral("Documents"));
        QVERIFY(docs);
        QCOMPARE(docs->childCount(), 1);
        QCOMPARE(docs->child(0)->text(0), QStringLiteral("..DUMY.."));
        QVERIFY(isRed(test::childNamed(root, QStringLiteral("Old project"))));
        QVERIFY(!isRed(docs));

        // Opening replaces the placeholder by the children; a second opening adds nothing.
        docs->setExpanded(true);
        QVERIFY(test::childNamed(docs, QStringLiteral("Letters")));
        QVERIFY(test::childNamed(docs, QStringLiteral("notes.txt")));
        QVERIFY(!test::childNamed(docs, QStringLiteral("..DUMY..")));
        QVERIFY(isRed(test::childNamed(docs, QStringLiteral("budget.csv"))));
        const int children = docs->childCount();
        docs->setExpanded(false);
        docs->setExpanded(true);
        QCOMPARE(docs->childCount(), children);

        // A label click lists the folder's files (not its sub-folders) in six columns.
        // A click on the folder's label (after the check box and the icon).
        page->tree()->scrollToItem(docs);
        QTest::mouseClick(page->tree()->viewport(), Qt::LeftButton, {},
                          labelPoint(page->tree(), docs));
        QStringList names;
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
            names << page->list()->topLevelItem(i)->text(0);
        QVERIFY(names.contains(QStringLiteral("notes.txt")));
        QVERIFY(!names.contains(QStringLiteral("Letters")));
        QTreeWidgetItem* notesRow =
            page->list()->topLevelItem(int(names.indexOf(QStringLiteral("notes.txt"))));
        QVERIFY(!notesRow->text(4).isEmpty());
        QVERIFY(!notesRow->text(3).isEmpty());

        // Ticking a row ticks the same file in the tree, and back.
        QTreeWidgetItem* notes = test::childNamed(docs, QStringLiteral("notes.txt"));
        notesRow->setCheckState(0, Qt::Checked);
        QVERIFY(page->tree()->getCheck(notes));
        notesRow->setCheckState(0, Qt::Unchecked);
        QVERIFY(!page->tree()->getCheck(notes));

        if (!wholeDisk && qEnvironmentVariableIsSet("MUDLARK_SCREENSHOT")) {
            test::childNamed(docs, QStringLiteral("Letters"))->setExpanded(true);
            window_->resize(1200, 600);
            page->tree()->setCurrentItem(docs);
            page->tree()->scrollToItem(docs);
            QCoreApplication::processEvents();
            window_->grab().save(qEnvironmentVariable("MUDLARK_SCREENSHOT"));
        }

        // Tick the folder (which selects it) and save it.
        page->tree()->userToggled(docs);
        QVERIFY(page->tree()->getCheck(docs));
        QCOMPARE(page->tree()->currentItem(), docs);
        QTemporaryDir out;
        QString title;
        setFolderChooser([&](QWidget*, const QString& t, const QString&) {
            title = t;
            return out.path();
        });
        // No to the count question: nothing is written.
        ui.answerYes = false;
        page->saveButton()->click();
        QVERIFY(!page->workerRunning());
        QVERIFY(QDir(out.path()).isEmpty());
        ui.answerYes = true;
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        QCOMPARE(title, QStringLiteral("Please choose a folder."));
        const std::uint64_t total =
            page->currentReader()->countFiles(page->resultTree()->item(page->itemId(docs)).node);
        QCOMPARE(ui.questions.back(), QString::fromStdString(saveQuestionText(total)));
        QVERIFY(total >= 2);
        QCOMPARE(countOf(ui.messages, kWorkDoneText), std::size_t(1));
        QCOMPARE(page->lastSave().failures.size(), std::size_t(0));
        QCOMPARE(page->progressBar()->value(), page->progressBar()->maximum());

        // The folder's contents, not the folder itself, byte-equal and with their times.
        QByteArray notesText;
        for (int i = 1; i <= 400; ++i) notesText += "Line " + QByteArray::number(i) + "\n";
        QCOMPARE(readAll(out.filePath("notes.txt")), notesText);
        QCOMPARE(readAll(out.filePath("Letters/letter.txt")),
                 QByteArray("Dear reader,\n\nThis letter lives on the Mudlark sample disk. If you "
                            "can read it after saving it,\nthe recovery worked.\n"));
        QCOMPARE(QFileInfo(out.filePath("Letters/letter.txt")).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2023, 11, 20, 8, 30));
        QCOMPARE(QFileInfo(out.filePath("notes.txt")).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2024, 5, 1, 10, 0));
        QVERIFY(!QFile::exists(out.filePath("Documents")));
        // The deleted file comes back too.
        QCOMPARE(readAll(out.filePath("budget.csv")),
                 QByteArray("name,amount\nrent,700\nfood,250\nbooks,42\n"));

        // Double-click on a file saves it alone into the chosen folder.
        QTemporaryDir single;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return single.path(); });
        QTreeWidgetItem* notesItem = test::childNamed(docs, QStringLiteral("notes.txt"));
        page->tree()->scrollToItem(notesItem);
        // A real double-click: press and release, then the double-click.
        const QPoint at = labelPoint(page->tree(), notesItem);
        QTest::mouseClick(page->tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(page->tree()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(readAll(single.filePath("notes.txt")), notesText);
        QCOMPARE(QDir(single.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);

        // Save with a file selected does nothing; cancelling the folder browser shows
        // "select output folder".
        int asked = 0;
        setFolderChooser([&](QWidget*, const QString&, const QString&) {
            ++asked;
            return QString();
        });
        QCOMPARE(page->tree()->currentItem(), notesItem);
        const std::size_t shown = ui.messages.size();
        page->saveButton()->click();
        QCOMPARE(asked, 0);
        QCOMPARE(ui.messages.size(), shown);
        page->tree()->setCurrentItem(docs);
        page->saveButton()->click();
        QCOMPARE(asked, 1);
        QCOMPARE(ui.messages.back(), std::string(kSelectOutputFolderText));
    }

    // Search "jpg|png" lists the hits with their paths below ROOT; a tick on a result row
    // does not reach the tree; a bad pattern is refused.
    void searchListsHitsWithPaths() {
        UiCapture ui;
        VolumeScanDlg* page = scanVolumeImage(
            sampleVolume("ntfs.img", test::kSampleNtfsStart, test::kSampleNtfsSectors));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);

        // Enter and Escape in the search box neither end the program nor ask to close.
        QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);
        QTest::keyClick(page->searchBox(), Qt::Key_Return);
        QTest::keyClick(page->searchBox(), Qt::Key_Escape);
        QCOMPARE(exits.count(), 0);
        QVERIFY(ui.questions.empty());

        page->searchBox()->setText(QStringLiteral("jpg|png"));
        QSignalSpy done(page, &VolumeScanDlg::searchFinished);
        page->searchButton()->click();
        QVERIFY(done.wait(60000));
        QCOMPARE(sharedState().searchText, std::string("jpg|png"));
        QStringList paths;
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
            paths << page->list()->topLevelItem(i)->text(0);
        QVERIFY2(paths.contains(QStringLiteral("ROOT/Pictures/dot.png")),
                 qPrintable(paths.join(',')));
        for (const QString& p : paths)
            QVERIFY2(p.contains(QStringLiteral("jpg")) || p.contains(QStringLiteral("png")),
                     qPrintable(p));
        QVERIFY(page->listHoldsResults());
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Searching Finished"));
        QCOMPARE(ui.messages.back(), std::string(kSearchFinishedText));
        QVERIFY(page->tree()->isEnabled() && page->saveButton()->isEnabled());

        page->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QCOMPARE(page->tree()->checkedCount(), 0);

        page->searchBox()->setText(QStringLiteral("*.jpg"));
        page->searchButton()->click();
        QVERIFY(done.wait(60000));
        QCOMPARE(page->list()->topLevelItemCount(), 0);
        QVERIFY(countOf(ui.messages, kInvalidPatternText) == 1);
    }

    // FAT32 on the sample disk: the deleted folder in red, a folder saved whole.
    void fat32DeletedFolderInRed() {
        if (!makeReader("FAT32")) QSKIP("no FAT32 reader in this build yet");
        UiCapture ui;
        ui.answerYes = true;
        VolumeScanDlg* page = scanSamplePartition(QStringLiteral("FAT32"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        QVERIFY(page->scanOutcome().ok);
        QCOMPARE(countOf(ui.messages, kScanDoneText), std::size_t(1));
        // "Old project" was deleted with everything in it.
        QTreeWidgetItem* root = rootItem(page);
        QTreeWidgetItem* old = nullptr;
        for (int i = 0; i < root->childCount(); ++i) {
            QTreeWidgetItem* c = root->child(i);
            if (isRed(c) && page->resultTree()->item(page->itemId(c)).folder) old = c;
        }
        QVERIFY(old);
        QTreeWidgetItem* docs = test::childNamed(root, QStringLiteral("Documents"));
        QVERIFY(docs);
        page->onLabelClicked(docs);
        QVERIFY(!isRed(docs));

        page->tree()->setCurrentItem(docs);
        QTemporaryDir out;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return out.path(); });
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        QByteArray notesText;
        for (int i = 1; i <= 400; ++i) notesText += "Line " + QByteArray::number(i) + "\n";
        QCOMPARE(readAll(out.filePath("notes.txt")), notesText);
        QCOMPARE(QFileInfo(out.filePath("Letters/letter.txt")).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2023, 11, 20, 8, 30));
    }

    // A FAT16 volume named "fat" (any case goes to the FAT16 reader): a folder saved whole.
    void fat16VolumeNamedFat() {
        UiCapture ui;
        ui.answerYes = true;
        if (!test::haveTool("mkfs.fat") || !test::haveTool("mcopy"))
            QSKIP("needs mkfs.fat and mtools");
        const std::string image = test::fixtureImage("fat16_image.sh", "scanpage_fat16.img");
        QVERIFY(!image.empty());
        sharedState().reader = std::make_unique<FileReadSeek>();
        QVERIFY(sharedState().reader->open(image));
        VolumeEntry e;
        e.fileSystem = "fat";
        e.devicePath = image;
        e.sizeText = "16  MB";
        VolumeScanDlg* page = scanFromEntry(e);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        QVERIFY(page->scanOutcome().ok);
        QTreeWidgetItem* docs = test::childNamed(rootItem(page), QStringLiteral("Docs"));
        QVERIFY(docs);
        page->tree()->setCurrentItem(docs);
        QTemporaryDir out;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return out.path(); });
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        QByteArray lines;
        for (int i = 1; i <= 50; ++i) lines += "line " + QByteArray::number(i) + "\n";
        const QString longName = out.filePath("A long file name with spaces.txt");
        QCOMPARE(readAll(longName), lines);
        QCOMPARE(QFileInfo(longName).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2023, 12, 31, 23, 59) + 58);
        QCOMPARE(readAll(out.filePath("Sub/deep.txt")), QByteArray("deep file\n"));
    }

    // The end of an NTFS scan gives the files in the recycle bin their former names.
    void recycleBinNamesAfterTheScan() {
        UiCapture ui;
        if (!test::haveTool("mkntfs") || !test::haveTool("ntfs-3g"))
            QSKIP("needs mkntfs and the ntfs-3g FUSE mount");
        const std::string image =
            test::fixtureImage("results_ntfs_recycle.sh", "scanpage_ntfs_recycle.img");
        QVERIFY(!image.empty());
        sharedState().reader = std::make_unique<FileReadSeek>();
        QVERIFY(sharedState().reader->open(image));
        VolumeEntry e;
        e.fileSystem = "NTFS";
        e.devicePath = image;
        VolumeScanDlg* page = scanFromEntry(e);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        QTreeWidgetItem* bin = test::childNamed(rootItem(page), QStringLiteral("$RECYCLE.BIN"));
        QVERIFY(bin);
        bin->setExpanded(true);
        QTreeWidgetItem* user = test::childNamed(bin, QStringLiteral("S-1-5-21-1001"));
        QVERIFY(user);
        user->setExpanded(true);
        QVERIFY(test::childNamed(user, QStringLiteral("old.txt")));
        QVERIFY(!test::childNamed(user, QStringLiteral("$RAAA111.txt")));
    }

    // File systems without a reader: the texts, Back usable, Save and Search busy.
    void fileSystemWithoutReader_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::newRow("unknown") << "RAW?";
        QTest::newRow("empty") << "";
    }
    void fileSystemWithoutReader() {
        QFETCH(QString, fileSystem);
        UiCapture ui;
        sharedState().reader = std::make_unique<FileReadSeek>();
        VolumeEntry e;
        e.fileSystem = fileSystem.toStdString();
        VolumeSource source(e);
        ParceModeNtfsDlg mode(&source);
        VolumeScanDlg page(&mode);
        QCOMPARE(page.statusLabel()->text(), QStringLiteral("Not a valid Drive .Go back"));
        QVERIFY(page.backButton()->isEnabled());
        QTRY_COMPARE(ui.messages, std::vector<std::string>{"not a valid drive."});
        QVERIFY(page.scanRunning());
        page.saveButton()->click();
        page.searchButton()->click();
        QCOMPARE(countOf(ui.messages, kBusyText), std::size_t(2));
    }

    // Save and Search during a scan are refused; Pause holds the worker until Resume.
    void busyDuringScanThenPauseAndResume() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage();
        QVERIFY(page);
        QVERIFY(page->scanRunning());
        QVERIFY(page->pauseButton()->isVisible() && page->stopButton()->isVisible());
        page->saveButton()->click();
        page->searchButton()->click();
        QCOMPARE(countOf(ui.messages, kBusyText), std::size_t(2));

        auto* bridge = page->findChild<ScanObserverBridge*>();
        QVERIFY(bridge);
        QSignalSpy statuses(bridge, &ScanObserverBridge::statusChanged);
        page->pauseButton()->click();
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kPausePressedText));
        gate_->release = true;
        QTest::qWait(100);
        QVERIFY2(!gate_->finished, "a paused worker went on");
        QVERIFY(page->scanRunning());

        page->resumeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        QVERIFY(gate_->finished && !gate_->sawStop);
        QVERIFY(!page->scanOutcome().stopped);
        QStringList seen;
        for (const auto& s : statuses) seen << s.at(0).toString();
        QVERIFY(seen.contains(QString::fromLatin1(kPausePressedText)));
        QVERIFY(seen.contains(QString::fromLatin1(kResumePressedText)));
        QCOMPARE(countOf(ui.messages, kScanDoneText), std::size_t(1));
    }

    // Stop, also while paused, ends with the common end and keeps what was gathered.
    void stopEndsWithTheCommonEnd_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("running") << false;
        QTest::newRow("paused") << true;
    }
    void stopEndsWithTheCommonEnd() {
        QFETCH(bool, paused);
        UiCapture ui;
        VolumeScanDlg* page = gatedPage();
        QVERIFY(page);
        auto* bridge = page->findChild<ScanObserverBridge*>();
        QSignalSpy statuses(bridge, &ScanObserverBridge::statusChanged);
        if (paused) page->pauseButton()->click();
        page->stopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        QVERIFY(gate_->sawStop);
        QVERIFY(page->scanOutcome().stopped);
        QStringList seen;
        for (const auto& s : statuses) seen << s.at(0).toString();
        QVERIFY(seen.contains(QString::fromLatin1(kStopPressedText)));
        QCOMPARE(countOf(ui.messages, kScanDoneText), std::size_t(1));
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kScanDoneText));
        QVERIFY(page->backButton()->isEnabled());
        QVERIFY(page->stopButton()->isHidden());
        QCOMPARE(rootItem(page)->childCount(), 3);

        // The stop does not carry over: a following Save writes everything.
        QTemporaryDir out;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return out.path(); });
        ui.answerYes = true;
        page->tree()->setCurrentItem(rootItem(page));
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(20000));
        QCOMPARE(page->lastSave().filesWritten, std::uint64_t(12));
        QVERIFY(QFile::exists(out.filePath("folder3/file3.jpg")));
    }

    // Stop during a search ends it with "Searching Finished" and keeps the rows found.
    void stopDuringSearchKeepsTheRowsFound() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage(3, 20);
        QVERIFY(page);
        gate_->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        // The search waits inside the second folder (node of its sixth file).
        gate_->holdNode = 3 + 1 + 20 + 5;
        page->searchBox()->setText(QStringLiteral("jpg"));
        QSignalSpy done(page, &VolumeScanDlg::searchFinished);
        page->searchButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate_->held, 20000);
        QVERIFY(!page->tree()->isEnabled() && !page->saveButton()->isEnabled());
        page->saveButton()->click();  // disabled: nothing
        page->stopButton()->click();
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kStopPressedText));
        gate_->holdNode = kNoNode;
        QVERIFY(done.wait(20000));
        // The first folder's ten .jpg files, nothing after the stop.
        QCOMPARE(page->list()->topLevelItemCount(), 10);
        QCOMPARE(page->list()->topLevelItem(0)->text(0), QStringLiteral("ROOT/folder1/file1.jpg"));
        QCOMPARE(ui.messages, std::vector<std::string>({kScanDoneText, kSearchFinishedText}));
        QVERIFY(page->tree()->isEnabled() && page->stopButton()->isHidden());

        // The stop does not carry over to the next search.
        page->searchButton()->click();
        QVERIFY(done.wait(20000));
        QCOMPARE(page->list()->topLevelItemCount(), 30);
    }

    // The exit button and destroying the window while a worker is paused stop and join it.
    void leavingWhileAWorkerRuns() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage();
        QVERIFY(page);
        page->pauseButton()->click();
        QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);
        page->exitButton()->click();
        QCOMPARE(exits.count(), 1);
        QVERIFY(gate_->finished && gate_->sawStop);
        QVERIFY(!page->workerRunning());
        QCoreApplication::processEvents();
        QCOMPARE(countOf(ui.messages, kScanDoneText), std::size_t(0));

        page = gatedPage();
        page->pauseButton()->click();
        window_.reset();  // joins the paused worker
        QVERIFY(gate_->finished);

        // Back during a search stops it and shows the recovery-mode page again.
        page = gatedPage(2, 50000);
        gate_->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        page->searchBox()->setText(QStringLiteral("file"));
        page->searchButton()->click();
        page->pauseButton()->click();
        QPointer<VolumeScanDlg> gone(page);
        page->backButton()->click();
        QVERIFY(!page->workerRunning());
        QTRY_VERIFY(gone.isNull());
        QVERIFY(test::currentAs<ParceModeNtfsDlg>(*window_));
    }

    // 100,000 entries: only opened folders create items, so the tree stays quick.
    void largeVolumeCreatesOnlyOpenedItems() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage(100, 1000);
        QVERIFY(page);
        QElapsedTimer timer;
        timer.start();
        gate_->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        const qint64 shownMs = timer.elapsed();
        // ROOT, 100 folders and their placeholders.
        QCOMPARE(countItems(page->tree()), 201);
        timer.restart();
        QTreeWidgetItem* folder = rootItem(page)->child(0);
        page->onLabelClicked(folder);
        const qint64 openMs = timer.elapsed();
        QCOMPARE(countItems(page->tree()), 201 - 1 + 1000);
        QCOMPARE(page->list()->topLevelItemCount(), 1000);
        QVERIFY(isRed(rootItem(page)->child(1)));
        qInfo(
            "100,100 entries: tree shown %lld ms after the scan ended; a folder of 1,000 "
            "files opened and listed in %lld ms",
            shownMs, openMs);
    }
};

QTEST_MAIN(ScanPageTest)
#include "scan_page_test.moc"
