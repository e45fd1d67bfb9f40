// The scan page on the offscreen platform: real scans of the sample disk's volumes through
// the wizard's chain (drive page, volume information, recovery mode), the result tree, the
// file list, Save and Search; and, with a reader that waits for the test, the worker's
// Pause, Resume, Stop, the busy answers and leaving while a worker runs.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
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
#include "gui_support.h"
#include "results/name_search.h"
#include "support/fixtures.h"
#include "ui/check_list_ctrl.h"
#include "ui/drive_parsing_modes.h"
#include "ui/file_preview.h"
#include "ui/list_filter.h"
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

const QByteArray kLetterText(
    "Dear reader,\n\nThis letter lives on the Mudlark sample disk. If you can read it after "
    "saving it,\nthe recovery worked.\n");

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
        QStandardPaths::setTestModeEnabled(true);  // the window's size goes to a test folder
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
        // The question states the files and the bytes that will be written.
        QVERIFY(ui.questions.back().startsWith(QString::fromStdString(saveQuestionText(total))));
        QVERIFY2(ui.questions.back().contains(QStringLiteral("%1 file(s), ").arg(total)),
                 qPrintable(ui.questions.back()));
        QVERIFY(total >= 2);
        QCOMPARE(countOf(ui.messages, kWorkDoneText), std::size_t(1));
        QCOMPARE(page->lastSave().failures.size(), std::size_t(0));
        QCOMPARE(page->progressBar()->value(), page->progressBar()->maximum());

        // The checked folder under its path from the volume root, byte-equal, with times.
        QByteArray notesText;
        for (int i = 1; i <= 400; ++i) notesText += "Line " + QByteArray::number(i) + "\n";
        QCOMPARE(readAll(out.filePath("Documents/notes.txt")), notesText);
        QCOMPARE(readAll(out.filePath("Documents/Letters/letter.txt")), kLetterText);
        QCOMPARE(QFileInfo(out.filePath("Documents/Letters/letter.txt"))
                     .lastModified()
                     .toSecsSinceEpoch(),
                 utcSeconds(2023, 11, 20, 8, 30));
        QCOMPARE(QFileInfo(out.filePath("Documents/notes.txt")).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2024, 5, 1, 10, 0));
        // The deleted file comes back too.
        QCOMPARE(readAll(out.filePath("Documents/budget.csv")),
                 QByteArray("name,amount\nrent,700\nfood,250\nbooks,42\n"));
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("Documents")});
        page->tree()->userToggled(docs);  // nothing checked again
        QVERIFY(!page->tree()->getCheck(docs));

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

        // So does a double-click on the file's row in the list.
        QTemporaryDir fromList;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return fromList.path(); });
        page->onLabelClicked(docs);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
            if (page->list()->topLevelItem(i)->text(0) == QStringLiteral("notes.txt"))
                row = page->list()->topLevelItem(i);
        QVERIFY(row);
        const QPoint rowAt = page->list()->visualItemRect(row).center();
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, rowAt);
        QTest::mouseDClick(page->list()->viewport(), Qt::LeftButton, {}, rowAt);
        QCOMPARE(readAll(fromList.filePath("notes.txt")), notesText);
        page->tree()->setCurrentItem(notesItem);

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

    // Check marks drive Save: checked files and folders of two folders, then checked search
    // hits, each written under its path from the volume root, byte for byte with its times;
    // the counts after the scan, the search and the save.
    void saveCheckedItemsAndSearchHits() {
        UiCapture ui;
        ui.answerYes = true;
        VolumeScanDlg* page = scanVolumeImage(
            sampleVolume("ntfs.img", test::kSampleNtfsStart, test::kSampleNtfsSectors));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        const TreeCounts found = page->scanCounts();
        QVERIFY(found.folders >= 3 && found.files >= 4 && found.deletedFiles >= 1);
        QCOMPARE(found.files, page->currentReader()->countFiles(page->currentReader()->rootNode()));
        QCOMPARE(page->countsLabel()->text(),
                 QString::fromStdString("Found: " + countsText(found)));

        QTreeWidgetItem* docs = test::childNamed(rootItem(page), QStringLiteral("Documents"));
        QTreeWidgetItem* pics = test::childNamed(rootItem(page), QStringLiteral("Pictures"));
        QVERIFY(docs && pics);
        docs->setExpanded(true);
        pics->setExpanded(true);
        QTreeWidgetItem* letters = test::childNamed(docs, QStringLiteral("Letters"));
        QTreeWidgetItem* notes = test::childNamed(docs, QStringLiteral("notes.txt"));
        QTreeWidgetItem* dot = test::childNamed(pics, QStringLiteral("dot.png"));
        QVERIFY(letters && notes && dot);
        for (QTreeWidgetItem* i : {letters, notes, dot}) page->tree()->userToggled(i);
        page->tree()->setCurrentItem(rootItem(page));  // the selection does not matter now

        QTemporaryDir out;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return out.path(); });
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        const std::uint64_t lettersFiles =
            page->currentReader()->countFiles(page->resultTree()->item(page->itemId(letters)).node);
        QVERIFY2(ui.questions.back().contains(QStringLiteral("%1 file(s), ").arg(2 + lettersFiles)),
                 qPrintable(ui.questions.back()));
        QByteArray notesText;
        for (int i = 1; i <= 400; ++i) notesText += "Line " + QByteArray::number(i) + "\n";
        QCOMPARE(readAll(out.filePath("Documents/notes.txt")), notesText);
        QCOMPARE(readAll(out.filePath("Documents/Letters/letter.txt")), kLetterText);
        QCOMPARE(QFileInfo(out.filePath("Documents/Letters/letter.txt"))
                     .lastModified()
                     .toSecsSinceEpoch(),
                 utcSeconds(2023, 11, 20, 8, 30));
        QVERIFY(readAll(out.filePath("Pictures/dot.png")).startsWith("\x89PNG"));
        QVERIFY(!QFile::exists(out.filePath("Documents/budget.csv")));  // not checked
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 (QStringList{QStringLiteral("Documents"), QStringLiteral("Pictures")}));
        QCOMPARE(page->lastSave().filesWritten, 2 + lettersFiles);
        QVERIFY(page->countsLabel()->text().startsWith(
            QStringLiteral("Saved %1 of %1 files").arg(2 + lettersFiles)));

        // Search hits are checked and saved the same way; the tree's marks do not count then.
        page->searchBox()->setText(QStringLiteral("png|txt"));
        QSignalSpy searched(page, &VolumeScanDlg::searchFinished);
        page->searchButton()->click();
        QVERIFY(searched.wait(60000));
        const int hits = page->list()->topLevelItemCount();
        QCOMPARE(page->countsLabel()->text(), QStringLiteral("Search: %1 file(s) found").arg(hits));
        for (int i = 0; i < hits; ++i) {
            QTreeWidgetItem* row = page->list()->topLevelItem(i);
            if (row->text(0) == QStringLiteral("ROOT/Documents/notes.txt") ||
                row->text(0) == QStringLiteral("ROOT/Pictures/dot.png"))
                row->setCheckState(0, Qt::Checked);
        }
        QTemporaryDir out2;
        setFolderChooser([&](QWidget*, const QString&, const QString&) { return out2.path(); });
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        QVERIFY(ui.questions.back().contains(QStringLiteral("\n2 file(s), ")));
        QCOMPARE(readAll(out2.filePath("Documents/notes.txt")), notesText);
        QCOMPARE(QFileInfo(out2.filePath("Documents/notes.txt")).lastModified().toSecsSinceEpoch(),
                 utcSeconds(2024, 5, 1, 10, 0));
        QCOMPARE(readAll(out2.filePath("Pictures/dot.png")),
                 readAll(out.filePath("Pictures/dot.png")));
        QCOMPARE(QDir(out2.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 (QStringList{QStringLiteral("Documents"), QStringLiteral("Pictures")}));
    }

    // The preview reads the selected file from the volume, without saving it: a picture
    // (also a deleted one), a text with its encoding, hex for anything else.
    void previewOfPictureTextAndBinary() {
        UiCapture ui;
        VolumeScanDlg* page = scanVolumeImage(
            sampleVolume("ntfs.img", test::kSampleNtfsStart, test::kSampleNtfsSectors));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        QTreeWidgetItem* root = rootItem(page);
        QTreeWidgetItem* docs = test::childNamed(root, QStringLiteral("Documents"));
        QTreeWidgetItem* pics = test::childNamed(root, QStringLiteral("Pictures"));
        docs->setExpanded(true);
        pics->setExpanded(true);
        auto previewOf = [&](QTreeWidgetItem* item) {
            page->onLabelClicked(item);
            return page->preview()->current();
        };

        Preview jpg = previewOf(test::childNamed(pics, QStringLiteral("holiday.jpg")));
        QCOMPARE(jpg.kind, PreviewKind::Image);
        QVERIFY(!jpg.image.isNull());
        QVERIFY2(jpg.note.contains(QStringLiteral("deleted")), qPrintable(jpg.note));
        QVERIFY(!page->preview()->imageLabel()->pixmap().isNull());
        QCOMPARE(previewOf(test::childNamed(pics, QStringLiteral("dot.png"))).kind,
                 PreviewKind::Image);

        Preview text = previewOf(test::childNamed(docs, QStringLiteral("notes.txt")));
        QCOMPARE(text.kind, PreviewKind::Text);
        QCOMPARE(text.encoding, QStringLiteral("UTF-8"));
        QVERIFY(text.text.startsWith(QStringLiteral("Line 1\nLine 2\n")));

        // A row selected in the list previews too: $Boot, an NTFS boot sector, in hex.
        page->onLabelClicked(root);
        QTreeWidgetItem* boot = nullptr;
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
            if (page->list()->topLevelItem(i)->text(0) == QStringLiteral("$Boot"))
                boot = page->list()->topLevelItem(i);
        QVERIFY(boot);
        page->list()->setCurrentItem(boot);
        const Preview hex = page->preview()->current();
        QCOMPARE(hex.kind, PreviewKind::Hex);
        QVERIFY2(hex.text.startsWith(QStringLiteral("00000000  eb 52 90 4e 54 46 53 20")),
                 qPrintable(hex.text.left(80)));
        QCOMPARE(hex.text.count(QLatin1Char('\n')), int(kPreviewHexLimit / 16));  // 8 sectors
        QVERIFY(ui.messages.size() == 1);  // the scan's message: nothing was saved or asked
    }

    // The encoding guess of the text preview.
    void previewTextEncodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << "UTF-8" << QStringLiteral("café");
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbfhi") << "UTF-8"
                                        << "hi";
        QTest::newRow("UTF-16LE") << QByteArray("\xff\xfeh\0i\0", 6) << "UTF-16LE"
                                  << "hi";
        QTest::newRow("UTF-16BE") << QByteArray("\xfe\xff\0h\0i", 6) << "UTF-16BE"
                                  << "hi";
        QTest::newRow("Windows-1252")
            << QByteArray("caf\xe9 \x80") << "Windows-1252" << QStringLiteral("café €");
        QTest::newRow("UTF-8 cut by the read limit") << QByteArray("ab\xc3") << "UTF-8"
                                                     << "ab";
    }
    void previewTextEncodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
        QString guessed;
        QVERIFY(decodeText(b, &guessed).startsWith(text));
        QCOMPARE(guessed, encoding);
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
            MUDLARK_QSKIP_TOOLS("needs mkfs.fat and mtools");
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
            MUDLARK_QSKIP_TOOLS("needs mkntfs and the ntfs-3g FUSE mount");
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

    // A complete scan that finds nothing says so, with the advanced mode as the next step, in
    // the message and the status line, instead of the ordinary end.
    void emptyResultSaysNothingWasFound() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage(0, 0);
        QVERIFY(page);
        gate_->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        const std::string none =
            "Nothing found on this volume; try the advanced mode (it searches the whole volume "
            "for entries)";
        QCOMPARE(ui.messages, std::vector<std::string>{none});
        QCOMPARE(page->statusLabel()->text(), QString::fromStdString(none));
        QVERIFY(page->backButton()->isEnabled());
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
        // Resume only while paused, Pause only while not.
        QVERIFY(page->pauseButton()->isEnabled() && !page->resumeButton()->isEnabled());
        page->resumeButton()->click();  // disabled: nothing
        page->pauseButton()->click();
        QVERIFY(!page->pauseButton()->isEnabled() && page->resumeButton()->isEnabled());
        QCOMPARE(page->statusLabel()->text(), QString::fromLatin1(kPausePressedText));
        gate_->release = true;
        QTest::qWait(100);
        QVERIFY2(!gate_->finished, "a paused worker went on");
        QVERIFY(page->scanRunning());

        page->resumeButton()->click();
        QVERIFY(!page->resumeButton()->isEnabled());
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
        // Said to be stopped, with what was kept; not the message of a complete scan.
        const std::string stopped =
            "Scan stopped. Kept what was found before the stop: 3 folders, 12 files (0 deleted), "
            "60 Bytes. Select save button to save the data.";
        QCOMPARE(ui.messages, std::vector<std::string>{stopped});
        QCOMPARE(page->statusLabel()->text(), QString::fromStdString(stopped));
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

    // Stop during a search says so and keeps the rows found.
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
        QCOMPARE(ui.messages, std::vector<std::string>({kScanDoneText,
                                                        "Search stopped. The files found before "
                                                        "the stop are kept: 10 file(s) found."}));
        QVERIFY(page->tree()->isEnabled() && page->stopButton()->isHidden());

        // The stop does not carry over to the next search.
        page->searchButton()->click();
        QVERIFY(done.wait(20000));
        QCOMPARE(page->list()->topLevelItemCount(), 30);
    }

    // The exit button and destroying the window while a worker is paused stop and join it.
    // An ext2 image the kernel has mounted through a loop device: Save refuses a folder inside
    // that mount, says why, asks again, and saves into the next folder chosen.
    void saveRefusesAFolderOnTheSource() {
        UiCapture ui;
        ui.answerYes = true;
        if (!test::haveTool("mke2fs") || !test::haveTool("losetup") || ::geteuid() != 0)
            MUDLARK_QSKIP_TOOLS("needs mke2fs, losetup and root for the loop mount");
        const QString image = tmp_.filePath(QStringLiteral("same.img"));
        const QString src = tmp_.filePath(QStringLiteral("same-src"));
        const QString mnt = tmp_.filePath(QStringLiteral("same-mnt"));
        QVERIFY(QDir().mkpath(src + QStringLiteral("/docs")) && QDir().mkpath(mnt));
        QFile f(src + QStringLiteral("/docs/a.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept safe\n");
        f.close();
        QCOMPARE(std::system(qPrintable(QStringLiteral("rm -f '%1' && mke2fs -q -F -t ext2 -d "
                                                       "'%2' '%1' 8M")
                                            .arg(image, src))),
                 0);
        std::string loop;
        QCOMPARE(test::runCommand("losetup -f --show '" + image.toStdString() + "'", &loop), 0);
        loop = loop.substr(0, loop.find('\n'));
        QCOMPARE(test::runCommand("mount '" + loop + "' '" + mnt.toStdString() + "'"), 0);
        struct Unmount {
            std::string loop, mnt;
            ~Unmount() {
                test::runCommand("umount '" + mnt + "'");
                test::runCommand("losetup -d '" + loop + "'");
            }
        } unmount{loop, mnt.toStdString()};

        VolumeScanDlg* page = scanVolumeImage(image);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 60000);
        page->tree()->setCurrentItem(rootItem(page));
        QTemporaryDir out;
        QStringList offered{mnt + QStringLiteral("/recovered"), out.path()};
        int asked = 0;
        setFolderChooser(
            [&](QWidget*, const QString&, const QString&) { return offered.value(asked++); });
        QSignalSpy saved(page, &VolumeScanDlg::saveFinished);
        page->saveButton()->click();
        QVERIFY(saved.wait(60000));
        QCOMPARE(asked, 2);
        QVERIFY(std::any_of(ui.messages.begin(), ui.messages.end(), [](const std::string& m) {
            return m.find("lies on the disk being recovered") != std::string::npos;
        }));
        QVERIFY(!QFile::exists(mnt + QStringLiteral("/recovered")));
        QCOMPARE(readAll(out.filePath(QStringLiteral("docs/a.txt"))), QByteArray("kept safe\n"));
    }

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

    // The list sorts by a click on a column's header, starts at its top for every folder, and
    // hides the rows its filter rejects.
    void listSortsAndFilters() {
        UiCapture ui;
        VolumeScanDlg* page = gatedPage(3, 12);
        QVERIFY(page);
        gate_->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning(), 20000);
        CCheckListCtrl* list = page->list();
        auto names = [list](bool visibleOnly) {
            QStringList out;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (!visibleOnly || !list->topLevelItem(i)->isHidden())
                    out << list->topLevelItem(i)->text(0);
            return out;
        };
        page->onLabelClicked(rootItem(page)->child(0));
        QCOMPARE(list->topLevelItemCount(), 12);
        QCOMPARE(names(false).first(), QStringLiteral("file0.txt"));  // the tree's order

        // A click on the name's header text sorts (10 after 9 is not a text order: file10
        // sorts after file1 ignoring case); a second click reverses; the box stays as it was.
        QHeaderView* header = list->header();
        auto clickHeader = [header](int section) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) - 10,
                       header->height() / 2));
        };
        clickHeader(0);
        QCOMPARE(names(false).mid(0, 3), (QStringList{"file0.txt", "file1.jpg", "file10.txt"}));
        clickHeader(0);
        QCOMPARE(names(false).first(), QStringLiteral("file9.jpg"));
        QCOMPARE(list->checkHeader()->image(), 1);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Unchecked);
        // The box itself still checks every row.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 8, header->height() / 2));
        QCOMPARE(list->checkHeader()->image(), 2);
        QCOMPARE(list->topLevelItem(5)->checkState(0), Qt::Checked);
        QCOMPARE(page->tree()->checkedCount(), 0);  // the header box does not reach the tree

        // Filter: pattern, type group, deleted only; each folder's rows are filtered too.
        page->filterBox()->setText(QStringLiteral("*1*.JPG"));
        QCOMPARE(names(true), (QStringList{"file11.jpg", "file1.jpg"}));
        page->filterBox()->clear();
        page->typeGroupBox()->setCurrentIndex(int(TypeGroup::Pictures));
        QCOMPARE(names(true).size(), 6);
        page->deletedOnlyBox()->setChecked(true);
        QCOMPARE(names(true).size(), 0);
        page->deletedOnlyBox()->setChecked(false);
        list->scrollToBottom();
        page->onLabelClicked(rootItem(page)->child(2));
        QCOMPARE(names(true).size(), 6);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        page->typeGroupBox()->setCurrentIndex(0);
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
