// A newcomer's walk through the wizard on the bundled sample disk: drive page, scan-mode
// page, partition page, recovery-mode page for either partition; and a bare volume image
// through the volume information page. With MUDLARK_SCREENSHOT_DIR set, each page is also
// saved as a PNG there (docs/images is made this way, on this machine's drives).
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "gui_support.h"
#include "ui/drive_parsing_modes.h"
#include "ui/page_ids.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/physical_drive_dialog.h"
#include "ui/populate_drive_dlg.h"
#include "ui/volume_operations.h"

using namespace mudlark;
using namespace mudlark::ui;
using mudlark::test::UiCapture;

// Each test drives one WizardWindow held in window_; cleanup destroys it and resets the shared
// state, so no page, reader or flag carries over into the next test.
class WalkthroughTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    QTemporaryDir tmp_;
    // This stays empty unless MUDLARK_SCREENSHOT_DIR is set, and its emptiness decides two things:
    // whether pages are saved as PNGs and whether the real drive sources are read.
    QString shots_ = qEnvironmentVariable("MUDLARK_SCREENSHOT_DIR");

    void shot(QWidget* w, const char* name) {
        if (shots_.isEmpty()) return;
        // Pending layout and paint events run before the grab, so the picture shows the page just
        // reached; a failed save fails the test.
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(QDir(shots_).filePath(QString::fromLatin1(name))));
    }
    DriveSources sources() {
        DriveSources s;
        if (shots_.isEmpty()) {  // a machine's own drives do not belong in a test
            // Both paths point into tmp_ and are never created there, so the drive page has no
            // system listing to read and only the sample disk comes from a real source.
            s.sysRoot = tmp_.filePath(QStringLiteral("nosys")).toStdString();
            s.mountinfo = tmp_.filePath(QStringLiteral("nomounts")).toStdString();
        }
        s.sampleDisk = test::sampleDisk().toStdString();
        return s;
    }
    void selectRow(QTreeWidget* list, int row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        // The click lands on the centre of the row in the viewport, so selection goes through the
        // list's own mouse handling as a user's click would.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
    }

  private slots:
    void init() { sharedState().reset(); }
    void cleanup() {
        window_.reset();
        sharedState().reset();
    }

    void sampleDiskToTheRecoveryModeOfEitherPartition() {
        UiCapture ui;
        window_ = std::make_unique<WizardWindow>();
        // A fixed size gives every screenshot the same dimensions.
        window_->resize(900, 580);
        window_->pushPage(std::make_unique<Physical_DriveDialog>(sources()));
        window_->show();
        // The window must be exposed before the first grab, or the picture may be blank.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto* drives = test::currentAs<Physical_DriveDialog>(*window_);
        shot(window_.get(), "drive-page.png");
        drives->nextButton()->click();

        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        QVERIFY(modes);
        shot(window_.get(), "scan-mode-page.png");
        modes->nextButton()->click();

        auto* partitions = test::currentAs<PopulateDriveDlg>(*window_);
        QVERIFY(partitions);
        // The sample disk holds two partitions, FAT32 in row 0 and NTFS in row 1, as fileSystems
        // lists them; the volume's devicePath is the row index as text, e.g. "1" for NTFS.
        QCOMPARE(partitions->list()->topLevelItemCount(), 2);
        const char* fileSystems[] = {"FAT32", "NTFS"};
        for (int row = 0; row < 2; ++row) {
            selectRow(partitions->list(), row);
            if (row == 1) shot(window_.get(), "partition-page.png");
            partitions->nextButton()->click();
            auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
            QVERIFY(mode);
            QCOMPARE(mode->volume().fileSystem, std::string(fileSystems[row]));
            QCOMPARE(mode->volume().devicePath, std::to_string(row));
            if (row == 0) {
                // Advanced with its FAT box where this build can run it, else shown disabled.
                if (mode->advancedMode()->isEnabled()) {
                    mode->advancedMode()->click();
                    QVERIFY(!mode->driveFormatted()->isHidden());
                } else {
                    // When Advanced cannot run in this build, it must still say why in a non-empty
                    // tool tip.
                    QVERIFY(!mode->advancedMode()->toolTip().isEmpty());
                }
                shot(window_.get(), "recovery-mode-page.png");
            }
            mode->backButton()->click();
            // Back must return to the same partitions page object, so the next loop pass selects
            // on the live list.
            QCOMPARE(window_->currentPage(), partitions);
        }
        QVERIFY(ui.messages.empty());

        // The About box from the Help menu.
        partitions->helpButton()->menu()->actions()[1]->trigger();
        // The About dialog is found by its object name as a child of the page whose menu opened
        // it.
        auto* about = partitions->findChild<QDialog*>(QStringLiteral("about"));
        QVERIFY(about);
        shot(about, "about-box.png");
        about->accept();
    }

    void volumeImageThroughTheVolumeInformationPage() {
        UiCapture ui;
        // The start and length are given in 512-byte sectors, so multiplying each by 512 gives the
        // byte offset and count; the result is a bare NTFS volume with no partition table.
        QString ntfs = tmp_.filePath(QStringLiteral("sample-ntfs.img"));
        QVERIFY(test::extractBytes(test::sampleDisk(), test::kSampleNtfsStart * 512,
                                   test::kSampleNtfsSectors * 512, ntfs));
        window_ = std::make_unique<WizardWindow>();
        window_->resize(900, 580);
        window_->pushPage(std::make_unique<Physical_DriveDialog>(sources()));
        window_->show();
        auto* drives = test::currentAs<Physical_DriveDialog>(*window_);
        // Adding the image selects it, so Next acts on it; a bare volume leads to the volume
        // information page instead of the scan-mode page.
        drives->addImage(ntfs.toStdString());
        drives->nextButton()->click();
        auto* info = test::currentAs<VolumeOperations>(*window_);
        QVERIFY(info);
        QCOMPARE(info->volumeFileSystem()->text(), QStringLiteral("NTFS"));
        // The size text has two spaces before the unit, as the page formats it.
        QCOMPARE(info->volumeSize()->text(), QStringLiteral("8  MB"));
        shot(window_.get(), "volume-info-page.png");
        info->nextButton()->click();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        QVERIFY(mode);
        // Both Deep and Advanced are offered for an NTFS volume.
        QVERIFY(!mode->deepMode()->isHidden());
        QVERIFY(!mode->advancedMode()->isHidden());
    }
};

QTEST_MAIN(WalkthroughTest)
#include "walkthrough_test.moc"
