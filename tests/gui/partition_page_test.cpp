// The partition page on the sample disk: the table scan's rows, row selection and the
// custom group, custom settings overriding an entry and being restored, unknown volumes,
// and the sweep on its worker with rows appearing and Stop.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>

#include "gui_support.h"
#include "ui/page_ids.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/populate_drive_dlg.h"

using namespace mudlark;
using namespace mudlark::ui;
using mudlark::test::UiCapture;

namespace {
// A minimal wizard page with the id kScanModePage; each test puts one on the stack under the
// partition page so that page has a creator, and missingDriveAndLostReader builds one directly on
// the stack.
class Creator : public WizardPage {
  public:
    Creator() : WizardPage(kScanModePage, nullptr, QStringLiteral("modes")) {}
};

// Flattens each top-level row into its first four columns joined by '|', e.g. "0|FAT32|36
// MB|2048", so a whole table compares as one QStringList; any column past the fourth is ignored.
QStringList rowTexts(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) cells << list->topLevelItem(i)->text(c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}
}  // namespace

// Each test builds its own wizard in window_ and starts from a freshly reset shared state, so a
// reader or entry page left by one test cannot change how the next page starts.
class PartitionPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    // Lives as long as the test object, so a copied image such as unknown.img stays on disk while
    // the page built on it reads it.
    QTemporaryDir tmp_;

    // Builds the chain the page expects: entryPage set to kDrivePage marks the search as started
    // from the drive page, the Creator goes on the stack first and becomes the partition page's
    // creator through currentPage(), and the request names the drive and the scan mode (1 for the
    // table scan, 2 for the sweep in these tests). Returns null if the top page is not a
    // PopulateDriveDlg.
    PopulateDriveDlg* open(const QString& drive, int mode) {
        sharedState().entryPage = kDrivePage;
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Creator>());
        PartitionSearchRequest r;
        r.drivePath = drive.toStdString();
        r.partitionScanMode = mode;
        window_->pushPage(std::make_unique<PopulateDriveDlg>(window_->currentPage(), r));
        window_->show();
        return test::currentAs<PopulateDriveDlg>(*window_);
    }
    // Clicks the centre of the row's rectangle in the viewport, so selection goes through the same
    // mouse path as a user's and fills the custom group; the check confirms the click landed on
    // that row.
    void selectRow(PopulateDriveDlg* page, int row) {
        QTreeWidget* list = page->list();
        QTreeWidgetItem* item = list->topLevelItem(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        QCOMPARE(list->currentItem(), item);
    }

  private slots:
    void init() { sharedState().reset(); }
    // The window goes first, so its pages are destroyed before the shared state they were built on
    // is cleared.
    void cleanup() {
        window_.reset();
        sharedState().reset();
    }

    void standardScanListsTheTableRows() {
        UiCapture ui;
        // With mode 1 the rows are already in the list when open() returns, so they are checked
        // without waiting.
        auto* page = open(test::sampleDisk(), 1);
        QVERIFY(page);
        QCOMPARE(rowTexts(page->list()),
                 (QStringList{"0|FAT32|36   MB|2048", "1|NTFS|8   MB|75776"}));
        // Until Custom Settings is ticked the start edit stays disabled; Add Custom Volume and
        // Stop stay hidden outside the sweep.
        QVERIFY(page->customSettings()->isEnabled());
        QVERIFY(!page->startEdit()->isEnabled());
        QVERIFY(page->addCustomButton()->isHidden());
        QVERIFY(page->stopButton()->isHidden());
        QCOMPARE(page->statusLabel()->text(),
                 QStringLiteral("Select volume and click next button..."));
        QVERIFY(ui.messages.empty());

        // Selecting a row fills the custom group; a click picks the matching file system.
        selectRow(page, 1);
        QCOMPARE(page->selectedVolume()->text(), QStringLiteral("1"));
        QCOMPARE(page->startEdit()->text(), QStringLiteral("75776"));
        // The end is derived from the row: 8 MB is 8 * 1024 * 1024 / 512 = 16384 sectors, and
        // 75776 + 16384 - 1 = 92159.
        QCOMPARE(page->endEdit()->text(), QStringLiteral("92159"));
        QCOMPARE(page->treatAs()->currentText(), QStringLiteral("NTFS"));
        selectRow(page, 0);
        QCOMPARE(page->treatAs()->currentText(), QStringLiteral("FAT32"));

        // The spin buttons step the start edit, never below 0.
        page->customSettings()->click();
        page->startEdit()->setText(QStringLiteral("1"));
        // From 1 the first Down gives 0 and the second is held at 0, so the single Up below reads
        // 1 again.
        page->startDown()->click();
        page->startDown()->click();
        QCOMPARE(page->startEdit()->text(), QStringLiteral("0"));
        page->startUp()->click();
        QCOMPARE(page->startEdit()->text(), QStringLiteral("1"));

        // "Filter Entries": no entry starts one sector after the one before it.
        page->filterButton()->click();
        QCOMPARE(page->list()->topLevelItemCount(), 0);
    }

    void customSettingsOverrideAndRestoreTheEntry() {
        UiCapture ui;
        auto* page = open(test::sampleDisk(), 1);
        // With no row selected Next only shows the message and the page stays current.
        page->nextButton()->click();
        QCOMPARE(ui.messages, std::vector<std::string>{"please select a valid volume."});
        QCOMPARE(window_->currentPage(), page);

        selectRow(page, 1);
        page->customSettings()->click();
        QVERIFY(page->startEdit()->isEnabled());
        // The typed values replace the row's: sectors 2048 to 4095 are (4095 - 2048 + 1) * 512 =
        // 1048576 bytes, which the next page receives as the size text "1".
        page->startEdit()->setText(QStringLiteral("2048"));
        page->endEdit()->setText(QStringLiteral("4095"));
        page->treatAs()->setCurrentText(QStringLiteral("FAT32"));
        page->nextButton()->click();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        QVERIFY(mode);
        QCOMPARE(mode->creatorId(), int(kPartitionPage));
        // The custom path hands on the file system in lower case, while the row path further down
        // hands on the row's text "NTFS" as it stands.
        QCOMPARE(mode->volume().fileSystem, std::string("fat32"));
        QCOMPARE(mode->volume().startSector, std::int64_t(2048));
        QCOMPARE(mode->volume().sizeText, std::string("1"));
        // The deep mode is hidden for this FAT32 volume and shown again for the NTFS one below.
        QVERIFY(mode->deepMode()->isHidden());

        // Back, untick: Next hands on the values the row shows again.
        mode->backButton()->click();
        QCOMPARE(window_->currentPage(), page);
        // Unticking Custom Settings drops the typed values, so the row's start 75776 and size 8
        // are handed on again.
        page->customSettings()->click();
        page->nextButton()->click();
        mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        QVERIFY(mode);
        QCOMPARE(mode->volume().fileSystem, std::string("NTFS"));
        QCOMPARE(mode->volume().startSector, std::int64_t(75776));
        QCOMPARE(mode->volume().sizeText, std::string("8"));
        QVERIFY(!mode->deepMode()->isHidden());
    }

    void unknownVolumeCannotBeParsed() {
        UiCapture ui;
        QString disk = tmp_.filePath(QStringLiteral("unknown.img"));
        QVERIFY(QFile::copy(test::sampleDisk(), disk));
        {
            QFile f(disk);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The MBR partition table begins at byte 446 and each entry is 16 bytes, so 446 + 16
            // reaches the second entry, whose type byte at offset 4 is replaced.
            f.seek(446 + 16 + 4);  // type byte of the second slot
            f.write(QByteArray(1, char(0x12)));
            // ... and its boot sector wiped: nothing tells what the partition holds.
            f.seek(446 + 16 + 8);
            // Offset 8 of the same entry holds the starting sector as four little-endian bytes,
            // assembled low byte first below.
            const QByteArray lba = f.read(4);
            const qint64 start = qint64(quint8(lba[0])) | qint64(quint8(lba[1])) << 8 |
                                 qint64(quint8(lba[2])) << 16 | qint64(quint8(lba[3])) << 24;
            // With 512-byte sectors the partition's boot sector begins at start * 512, and all 512
            // of its bytes are zeroed.
            f.seek(start * 512);
            f.write(QByteArray(512, '\0'));
        }
        auto* page = open(disk, 1);
        // Column 1 holds the file system; with the type byte changed and the boot sector zeroed
        // the row reads "Unknown".
        QCOMPARE(page->list()->topLevelItem(1)->text(1), QStringLiteral("Unknown"));
        selectRow(page, 1);
        page->nextButton()->click();
        QCOMPARE(ui.messages, std::vector<std::string>{"can not parse unknown volume"});
        QCOMPARE(window_->currentPage(), page);
    }

    void missingDriveAndLostReader() {
        UiCapture ui;
        // The path does not exist, so opening the drive fails while the page is constructed and
        // both messages are shown before open() returns.
        open(tmp_.filePath(QStringLiteral("no-such-disk")), 1);
        // The system's own reason follows the page's text; no rights hint for a missing file.
        QCOMPARE(ui.messages.size(), std::size_t(2));
        // rfind from position 0 can only match at the start, so this is a starts-with check.
        QVERIFY(ui.messages[0].rfind("invalid handle ...\n", 0) == 0);
        QVERIFY(ui.messages[0].find(std::strerror(ENOENT)) != std::string::npos);
        QVERIFY(ui.messages[0].find("'disk' group") == std::string::npos);
        QCOMPARE(ui.messages[1], std::string("file not opened.."));
        ui.messages.clear();

        // Not started from the drive page and no reader left: the page says so.
        sharedState().reset();
        Creator creator;
        PartitionSearchRequest r;
        r.drivePath = test::sampleDisk().toStdString();
        r.partitionScanMode = 1;
        // Built on the stack with no window: after the reset entryPage is not kDrivePage and no
        // reader is set, so the page reports lost information instead of opening the path and
        // builds no rows.
        PopulateDriveDlg page(&creator, r);
        QCOMPARE(ui.messages,
                 std::vector<std::string>{"information lost ..go back and parse again"});
        QCOMPARE(page.list()->topLevelItemCount(), 0);
    }

    void sweepAddsRowsOnItsWorker() {
        UiCapture ui;
        auto* page = open(test::sampleDisk(), 2);
        QSignalSpy rows(page, &PopulateDriveDlg::rowsChanged);
        QSignalSpy finished(page, &PopulateDriveDlg::searchFinished);
        // Next stays disabled while the sweep runs.
        QVERIFY(!page->nextButton()->isEnabled());
        // wait() runs the event loop for up to 60 s until the sweep reports its end.
        QVERIFY(finished.wait(60000));
        QVERIFY(rows.count() >= 3);  // the clear, then one per volume as it was found
        QStringList texts = rowTexts(page->list());
        // Newest first.
        QVERIFY2(texts.size() >= 2, qPrintable(texts.join(QLatin1Char(' '))));
        // Newest first puts the volume at sector 2048, found first, at the end of the list.
        QVERIFY(texts.last().startsWith(QStringLiteral("0|FAT32|")));
        QVERIFY(texts.last().endsWith(QStringLiteral("|2048")));
        QVERIFY(texts.join(QLatin1Char(' ')).contains(QStringLiteral("|NTFS|")));
        QCOMPARE(ui.messages, std::vector<std::string>{"populated partitions...."});
        QVERIFY(page->nextButton()->isEnabled());
        QVERIFY(page->backButton()->isEnabled());
        QVERIFY(page->addCustomButton()->isEnabled());
        QVERIFY(page->customSettings()->isEnabled());
        QVERIFY(page->stopButton()->isHidden());

        // "Add Custom Volume" in sweep mode puts its row at the top, selected.
        int before = page->list()->topLevelItemCount();
        page->addCustomButton()->click();
        QCOMPARE(page->list()->topLevelItemCount(), before + 1);
        QCOMPARE(page->list()->currentItem(), page->list()->topLevelItem(0));
        QCOMPARE(page->list()->topLevelItem(0)->text(1), QStringLiteral("CUSTOM "));
        QCOMPARE(page->list()->topLevelItem(0)->text(0), QString::number(before));
        QVERIFY(page->customSettings()->isChecked());
        QCOMPARE(page->endEdit()->text(), QStringLiteral("0"));
    }

    void stopEndsTheSweepAndKeepsThePage() {
        UiCapture ui;
        auto* page = open(test::sampleDisk(), 2);
        // Held at its first poll: the worker is running until Stop.
        page->scanControl().pause();
        QSignalSpy finished(page, &PopulateDriveDlg::searchFinished);
        // QTRY_VERIFY spins the event loop until the worker reports that it runs.
        QTRY_VERIFY(page->searchRunning());
        QVERIFY(!page->backButton()->isEnabled());
        QVERIFY(!page->nextButton()->isEnabled());
        // Next is disabled during the sweep, so the click leaves this page current.
        page->nextButton()->click();
        QCOMPARE(window_->currentPage(), page);
        page->stopButton()->click();
        // Back is usable again right after the click, before the worker's end is reported.
        QVERIFY(page->backButton()->isEnabled());
        // The signal may already have arrived while Stop was handled; the count check avoids
        // waiting for a signal that came before the wait.
        QVERIFY(finished.count() == 1 || finished.wait(60000));
        QVERIFY(!page->searchRunning());
        // Said to be stopped, with what it kept; not the message of a complete sweep.
        QCOMPARE(ui.messages,
                 std::vector<std::string>{"Sweep stopped. The " +
                                          std::to_string(page->list()->topLevelItemCount()) +
                                          " volume(s) found before the stop are kept."});
        // After the stop the kept rows can be chosen, so Next is enabled and the status asks for a
        // selection.
        QVERIFY(page->nextButton()->isEnabled());
        QCOMPARE(page->statusLabel()->text(),
                 QStringLiteral("Select volume and click next button..."));
    }

    void backDuringASweepStopsItsWorker() {
        UiCapture ui;
        auto* page = open(test::sampleDisk(), 2);
        page->scanControl().pause();
        QTRY_VERIFY(page->searchRunning());
        page->stopButton()->click();
        // Back right after Stop, with the end not yet reported, must still remove the page; QTRY
        // waits until only the Creator is left on the stack.
        page->backButton()->click();  // right away, before the end is reported
        QTRY_COMPARE(window_->pageCount(), 1);
    }
};

QTEST_MAIN(PartitionPageTest)
#include "partition_page_test.moc"
