// The raw recovery page and the definition editor on the offscreen platform: reached from
// the partition page by forcing a volume to "RAW", Parse carves the volume on a worker, the
// category tree and file list, Save of the checked files, the refusals; the editor appends
// definitions to a new or an existing file.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "disk/file_read_seek.h"
#include "gui_support.h"
#include "support/cli_runner.h"
#include "support/fixtures.h"
#include "ui/page_ids.h"
#include "ui/populate_drive_dlg.h"
#include "ui/raw_recovery_dialog.h"
#include "ui/raw_setting_dlg.h"

using namespace mudlark;
using namespace mudlark::ui;
using mudlark::test::UiCapture;

namespace {

// A minimal page with the id kScanModePage that returns its stored entry from selectedEntry();
// RawRecoveryDialog takes the volume from the creator it is given, as the zero-size test shows.
class Creator : public WizardPage {
  public:
    explicit Creator(VolumeEntry e = {})
        : WizardPage(kScanModePage, nullptr, QStringLiteral("modes")), entry_(std::move(e)) {}
    const VolumeEntry* selectedEntry() const override { return &entry_; }

  private:
    // Default-constructed unless a test passes one; in the carving test the dialog is created by
    // the partition page, so this entry is not used there.
    VolumeEntry entry_;
};

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each test builds its own wizard in window_; the output and definition choosers are process-wide
// hooks that tests replace with lambdas.
class RawRecoveryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    QTemporaryDir tmp_;

  private slots:
    void init() { sharedState().reset(); }
    void cleanup() {
        window_.reset();
        sharedState().reset();
        // The choosers are cleared after each test because their lambdas capture locals such as
        // out and path by reference, which are gone once the test returns.
        setRawOutputChooser({});
        setDefinitionFileChooser({});
    }

    void forcedRawVolumeIsCarvedListedAndSaved() {
        // The fixture image and the partitioned disk are built with external tools, so the test is
        // skipped where any of them is missing.
        if (!test::haveTool("sfdisk") || !test::haveTool("convert") || !test::haveTool("qpdf"))
            MUDLARK_QSKIP_TOOLS("needs sfdisk, ImageMagick and qpdf");
        const std::string carve = test::fixtureImage("carve_image.sh", "carve.img");
        QVERIFY(!carve.empty());
        // A disk with one partition (from sector 2048) holding the carving image.
        const QString disk = tmp_.filePath(QStringLiteral("disk.img"));
        const std::string d = test::quote(disk.toStdString());
        // 1M is 2048 sectors of 512 bytes, so the appended carving image starts exactly at sector
        // 2048, where sfdisk's single partition begins; --no-reread and --no-tell-kernel keep
        // sfdisk from asking the kernel about a plain file.
        std::string cmd = "truncate -s 1M " + d;
        cmd += " && cat " + test::quote(carve) + " >> " + d;
        cmd += " && truncate -s +1M " + d;
        cmd += " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk --no-reread ";
        cmd += "--no-tell-kernel -q " + d + " >/dev/null";
        QCOMPARE(test::runCommand(cmd), 0);
        UiCapture ui;
        sharedState().entryPage = kDrivePage;
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Creator>());
        PartitionSearchRequest r;
        r.drivePath = disk.toStdString();
        r.partitionScanMode = 1;
        window_->pushPage(std::make_unique<PopulateDriveDlg>(window_->currentPage(), r));
        window_->show();
        auto* part = test::currentAs<PopulateDriveDlg>(*window_);
        QVERIFY(part);
        QVERIFY(part->list()->topLevelItemCount() >= 1);
        // Forcing the row to RAW through Custom Settings makes Next open the raw recovery page
        // instead of the recovery-mode page.
        part->list()->setCurrentItem(part->list()->topLevelItem(0));
        part->customSettings()->click();
        part->treatAs()->setCurrentText(QStringLiteral("RAW"));
        part->nextButton()->click();

        auto* page = test::currentAs<RawRecoveryDialog>(*window_);
        QVERIFY(page);
        QCOMPARE(page->creatorId(), int(kPartitionPage));
        QCOMPARE(page->title(), QStringLiteral("Raw Recovery Dialog"));
        QVERIFY(page->loadDefault()->isChecked());
        QVERIFY(page->stopButton()->isHidden());
        page->setDefaultDefinitionPath(tmp_.filePath(QStringLiteral("none.txt")));  // built in

        // Save before anything was carved.
        page->saveButton()->click();
        QCOMPARE(ui.messages.back(), std::string("Please Select item from tree to save"));

        QSignalSpy done(page, &RawRecoveryDialog::carveFinished);
        page->parseButton()->click();
        // Parse stays disabled until carveFinished; wait() runs the event loop for up to 60 s
        // meanwhile.
        QVERIFY(!page->parseButton()->isEnabled());
        QVERIFY(done.wait(60000));
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Processing done"));
        QVERIFY(page->parseButton()->isEnabled());
        QVERIFY(page->stopButton()->isHidden());

        QTreeWidgetItem* root = page->tree()->topLevelItem(0);
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("RAW RECOVERY "));
        // Positions are relative to the volume (the image starts at its first byte).
        QStringList cats;
        // The category names are gathered only so they can be printed when Images is missing.
        for (int i = 0; i < root->childCount(); ++i) cats << root->child(i)->text(0);
        QTreeWidgetItem* images = test::childNamed(root, QStringLiteral("Images (5)"));
        if (!images) qWarning() << cats;
        QTreeWidgetItem* archives = test::childNamed(root, QStringLiteral("Archives (1)"));
        QVERIFY(images);
        QVERIFY(archives);
        QVERIFY(test::childNamed(root, QStringLiteral("Documents (1)")));
        // The label is the byte offset within the volume followed by the extension; because the
        // image starts at the partition's first byte, offsets equal positions in the image.
        QCOMPARE(archives->child(0)->text(0), QStringLiteral("1044480 .zip"));

        page->tree()->setCurrentItem(images);
        QCOMPARE(page->fileList()->topLevelItemCount(), 5);
        QCOMPARE(page->fileList()->topLevelItem(0)->text(0), QStringLiteral("65536 .jpg"));

        // Checking a category checks its files; Save writes them, byte-exact.
        archives->setCheckState(0, Qt::Checked);
        QCOMPARE(archives->child(0)->checkState(0), Qt::Checked);
        QTemporaryDir out;
        // Save writes into the folder this returns, under a sub-folder named after the category.
        setRawOutputChooser([&](QWidget*) { return out.path(); });
        page->saveButton()->click();
        QCOMPARE(ui.messages.back(), std::string("work done"));
        QCOMPARE(page->lastSave().filesWritten, std::uint64_t(1));
        // The carved zip must equal, byte for byte, the archive the fixture script left next to
        // the image.
        QCOMPARE(readFile(out.filePath(QStringLiteral("Archives/1044480 .zip"))),
                 readFile(QString::fromStdString(carve + ".pack.zip")));
    }

    void zeroSizeVolumeIsRefused() {
        UiCapture ui;
        // The size text "0" is what makes Parse refuse this volume.
        const VolumeEntry e{"RAW", "", "0", "0", 0};  // file system, paths, size text, start
        // The shared reader is opened on the sample disk so the dialog has one; the refusal comes
        // from the entry's size alone.
        sharedState().reader = std::make_unique<FileReadSeek>();
        QVERIFY(sharedState().reader->open(test::sampleDisk().toStdString()));
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Creator>(e));
        window_->pushPage(std::make_unique<RawRecoveryDialog>(window_->currentPage()));
        auto* page = test::currentAs<RawRecoveryDialog>(*window_);
        page->parseButton()->click();
        QCOMPARE(ui.messages, std::vector<std::string>{"zero size volume.."});
        // A refused parse still ends with the done status and no pause button.
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Processing done"));
        QVERIFY(page->pauseButton()->isHidden());

        // A chosen definition file that is not one: its message, nothing carved.
        const QString bad = tmp_.filePath(QStringLiteral("bad.txt"));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 100 'x' bytes do not form a definition file, so Parse stops with its message before
            // carving.
            f.write(QByteArray(100, 'x'));
        }
        page->pathBox()->setText(bad);
        ui.messages.clear();
        page->parseButton()->click();
        QCOMPARE(ui.messages, std::vector<std::string>{"not a valid file.."});
    }

    void editorAppendsToNewAndExistingFiles() {
        UiCapture ui;
        const QString path = tmp_.filePath(QStringLiteral("mine.txt"));
        // Browse takes this path without a dialog; the file does not exist yet, so the first save
        // creates it.
        setDefinitionFileChooser([&](QWidget*) { return path; });
        RawSettingDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Setting"));
        QCOMPARE(dlg.helpButtons().size(), std::size_t(10));
        QCOMPARE(dlg.helpButtons()[0]->toolTip(), QStringLiteral("Enter file extention ."));

        dlg.saveButton()->click();  // no file yet: nothing happens
        QVERIFY(ui.messages.empty());
        dlg.browseButton()->click();
        QCOMPARE(dlg.pathBox()->text(), path);
        dlg.extension()->setText(QStringLiteral("png"));
        dlg.startSignature()->setText(QStringLiteral("0x89,0x50,0x4E,0x47"));
        dlg.category()->setText(QStringLiteral("Pictures"));
        // Both saves append a record, so 342 bytes means each record is 171 bytes.
        dlg.saveButton()->click();
        dlg.saveButton()->click();
        QCOMPARE(ui.messages, (std::vector<std::string>{"everything initialized well.....",
                                                        "everything initialized well....."}));
        QCOMPARE(QFileInfo(path).size(), qint64(342));

        // Choosing the same file again keeps its records; a refused save adds none.
        RawSettingDlg again;
        again.browseButton()->click();
        again.extension()->setText(QStringLiteral("x"));
        // With an extension but no signature the save is refused and writes nothing.
        again.saveButton()->click();
        QCOMPARE(ui.messages.back(), std::string("signature length is zero.."));
        again.startSignature()->setText(QStringLiteral("1,2"));
        again.saveButton()->click();
        // 513 = 3 * 171: the two earlier records are kept, one is appended, and the refused save
        // added none.
        QCOMPARE(QFileInfo(path).size(), qint64(513));
        const QByteArray b = readFile(path);
        // 171 * 2 + 33 = 375 is byte 33 of the third record, which must hold 2 after saving the
        // signature "1,2".
        QCOMPARE(int(quint8(b[171 * 2 + 33])), 2);
    }
};

QTEST_MAIN(RawRecoveryTest)
#include "raw_recovery_test.moc"
