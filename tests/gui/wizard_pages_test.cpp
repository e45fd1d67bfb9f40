// The wizard's page chain on the offscreen platform: drive page, scan-mode page, volume
// information page, recovery-mode page, Back, the hidden exit button and the close
// confirmation, with real widgets.
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/mudlark_state.h"
#include "disk/file_read_seek.h"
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

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A stand-in creator that hands on a fixed volume (as the volume information and the
// partition pages do).
class VolumeSource : public WizardPage {
  public:
    explicit VolumeSource(VolumeEntry e)
        : WizardPage(kVolumeInfoPage, nullptr, QStringLiteral("source")), entry_(std::move(e)) {}
    const VolumeEntry* selectedEntry() const override { return &entry_; }

  private:
    VolumeEntry entry_;
};

}  // namespace

class WizardPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardWindow> window_;
    QTemporaryDir tmp_;

    Physical_DriveDialog* openDrivePage(DriveSources sources) {
        window_ = std::make_unique<WizardWindow>();
        window_->pushPage(std::make_unique<Physical_DriveDialog>(std::move(sources)));
        window_->show();
        return test::currentAs<Physical_DriveDialog>(*window_);
    }
    DriveSources emptySources() {
        DriveSources s;
        s.sysRoot = tmp_.filePath(QStringLiteral("nosys")).toStdString();
        s.mountinfo = tmp_.filePath(QStringLiteral("nomountinfo")).toStdString();
        return s;
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);  // settings go to a test folder
        QSettings().remove(QStringLiteral("window/size"));
    }
    void init() { sharedState().reset(); }
    void cleanup() {
        window_.reset();
        sharedState().reset();
    }

    void drivePageListsFakeDrivesAndVolumesInReverse() {
        UiCapture ui;
        QString sys = tmp_.filePath(QStringLiteral("sys"));
        writeFile(sys + "/block/sda/size", "2097152\n");
        writeFile(sys + "/block/sda/device/model", "QEMU HARDDISK   \n");
        writeFile(sys + "/block/sdb/size", "2048\n");
        writeFile(sys + "/block/sdb/removable", "1\n");
        // The ext4 volume's device is one that any user can open.
        writeFile(sys + "/class/block/null/size", "1024000\n");
        writeFile(sys + "/class/block/sda2/size", "2048\n");
        QString mounts = tmp_.filePath(QStringLiteral("mountinfo"));
        writeFile(mounts,
                  "1 0 8:1 / /data rw - ext4 /dev/null rw\n"
                  "2 0 8:2 / /media/win rw - ntfs3 /dev/sda2 rw\n"
                  "3 0 0:5 / /proc rw - proc proc rw\n");
        DriveSources s;
        s.sysRoot = sys.toStdString();
        s.mountinfo = mounts.toStdString();
        auto* page = openDrivePage(s);
        QVERIFY(page);

        QTreeWidget* tree = page->tree();
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("     VOLUMES:"));
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("     PHYSICAL DRIVES:"));
        QVERIFY(page->volumesRoot()->isExpanded());
        QVERIFY(page->drivesRoot()->isExpanded());
        QCOMPARE(page->drivesRoot()->childCount(), 2);
        QCOMPARE(page->drivesRoot()->child(0)->text(0), QStringLiteral("QEMU HARDDISK"));
        QCOMPARE(page->drivesRoot()->child(1)->text(0), QStringLiteral("\\\\.\\PhysicalDrive1"));
        // Each drive with its device, a removable mark where the system sets one, its size.
        const QTreeWidgetItem* sda = page->drivesRoot()->child(0);
        const QTreeWidgetItem* sdb = page->drivesRoot()->child(1);
        QCOMPARE((QStringList{sda->text(1), sda->text(2), sda->text(3)}),
                 (QStringList{"/dev/sda", "", "1.1 GB"}));
        QCOMPARE((QStringList{sdb->text(1), sdb->text(2), sdb->text(3)}),
                 (QStringList{"/dev/sdb", "removable", "1.0 MB"}));
        // Mount points in order are /data, /media/win: listed from the last to the first.
        QCOMPARE(page->volumesRoot()->childCount(), 2);
        QCOMPARE(page->volumesRoot()->child(0)->text(0), QStringLiteral("/media/win"));
        QCOMPARE(page->volumesRoot()->child(1)->text(0), QStringLiteral("/data"));
        const QTreeWidgetItem* data = page->volumesRoot()->child(1);
        QCOMPARE((QStringList{data->text(1), data->text(2), data->text(3)}),
                 (QStringList{"/dev/null", "extX", "500  MB"}));

        // A volume leads to the volume information page with its values.
        tree->setCurrentItem(page->volumesRoot()->child(1));
        page->nextButton()->click();
        auto* info = test::currentAs<VolumeOperations>(*window_);
        QVERIFY(info);
        QCOMPARE(info->creatorId(), int(kDrivePage));
        QCOMPARE(info->volumeName()->text(), QStringLiteral("/data"));
        QCOMPARE(info->volumeFileSystem()->text(), QStringLiteral("extX"));
        QCOMPARE(info->volumeSize()->text(), QStringLiteral("500  MB"));
        QVERIFY(sharedState().isVolumeSelected);
        QCOMPARE(sharedState().entryPage, int(kDrivePage));
        QVERIFY(!page->isVisible());
        QVERIFY(info->isVisible());
        QVERIFY(ui.messages.empty());
    }

    void nextOnARootAsksForASelection() {
        UiCapture ui;
        auto* page = openDrivePage(emptySources());
        sharedState().reader = std::make_unique<FileReadSeek>();
        readWriteInterface* before = sharedState().reader.get();
        page->tree()->setCurrentItem(page->volumesRoot());
        page->nextButton()->click();
        QCOMPARE(ui.messages, std::vector<std::string>{"Please select a volume or a drive.."});
        QCOMPARE(window_->pageCount(), 1);
        // The shared reader has been replaced by a fresh, unopened one all the same.
        QVERIFY(sharedState().reader);
        QVERIFY(sharedState().reader.get() != before);
        QVERIFY(!sharedState().reader->isOpen());
        QCOMPARE(sharedState().entryPage, int(kDrivePage));
    }

    void sampleDiskLeadsToTheScanModePage() {
        UiCapture ui;
        QString sample = test::sampleDisk();
        QVERIFY2(!sample.isEmpty(), "the sample disk could not be unpacked");
        DriveSources s = emptySources();
        s.sampleDisk = sample.toStdString();
        auto* page = openDrivePage(s);
        // Listed as the first drive and selected.
        QTreeWidgetItem* item = page->drivesRoot()->child(0);
        QVERIFY(item);
        QCOMPARE(page->tree()->currentItem(), item);
        page->nextButton()->click();

        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        QVERIFY(modes);
        QCOMPARE(QString::fromStdString(modes->drivePath()), sample);
        // Named by its name, never by its temporary path.
        QCOMPARE(item->text(1), QStringLiteral("bundled with Mudlark"));
        auto* shown = modes->findChild<QLabel*>(QStringLiteral("currentDrive"));
        QVERIFY(shown->text().contains(QLatin1String(kSampleDiskName)));
        QVERIFY(!shown->text().contains(sample));
        QVERIFY(!sharedState().isVolumeSelected);
        QVERIFY(sharedState().reader && sharedState().reader->isOpen());
        QCOMPARE(sharedState().totalSectors, std::uint64_t(94208));
        QVERIFY(ui.messages.empty());
    }

    void scanModePageOptions() {
        UiCapture ui;
        DriveSources s = emptySources();
        s.sampleDisk = test::sampleDisk().toStdString();
        auto* page = openDrivePage(s);
        page->nextButton()->click();
        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        QVERIFY(modes);

        // Start: Standard, the advanced options disabled, both sectors "0".
        QVERIFY(modes->standardScan()->isChecked());
        QVERIFY(!modes->advanceScan()->isChecked());
        QVERIFY(!modes->doNotSkip()->isEnabled());
        QVERIFY(!modes->customSetting()->isEnabled());
        QVERIFY(!modes->startSector()->isEnabled());
        QCOMPARE(modes->startSector()->text(), QStringLiteral("0"));
        QCOMPARE(modes->endSector()->text(), QStringLiteral("0"));
        PartitionSearchRequest r = modes->request();
        QCOMPARE(r.partitionScanMode, 1);
        QCOMPARE(r.customEndSector, std::int64_t(0));

        // Advance Scan enables its options; Custom Setting enables the sector edits.
        modes->advanceScan()->click();
        QVERIFY(modes->advanceScan()->isChecked());
        QVERIFY(!modes->standardScan()->isChecked());
        QVERIFY(modes->doNotSkip()->isEnabled());
        modes->customSetting()->click();
        QVERIFY(modes->startSector()->isEnabled());
        modes->startSector()->clear();
        QTest::keyClicks(modes->startSector(), "12x34");  // digits only
        modes->endSector()->setText(QStringLiteral("99999"));
        modes->doNotSkip()->click();
        modes->gptFormat()->click();
        r = modes->request();
        QCOMPARE(r.partitionScanMode, 2);
        QCOMPARE(r.customStartSector, std::int64_t(1234));
        QCOMPARE(r.customEndSector, std::int64_t(99999));
        QVERIFY(r.doNotSkipVolumeSize);
        QVERIFY(r.gptFormat);

        // Back from the next page shows this page with its choices.
        modes->nextButton()->click();
        auto* partitions = test::currentAs<PopulateDriveDlg>(*window_);
        QVERIFY(partitions);
        QCOMPARE(partitions->request().customStartSector, std::int64_t(1234));
        QSignalSpy swept(partitions, &PopulateDriveDlg::searchFinished);
        QVERIFY(swept.wait(60000));  // Back waits for the sweep of the custom range
        QPointer<PopulateDriveDlg> gone(partitions);
        partitions->backButton()->click();
        QTRY_VERIFY(gone.isNull());
        QCOMPARE(test::currentAs<DriveParsingModes>(*window_), modes);
        QVERIFY(modes->advanceScan()->isChecked());
        QVERIFY(modes->customSetting()->isChecked());
        QCOMPARE(modes->startSector()->text(), QStringLiteral("1234"));

        // Standard clears and disables the custom setting again.
        modes->standardScan()->click();
        QVERIFY(!modes->customSetting()->isChecked());
        QVERIFY(!modes->customSetting()->isEnabled());
        QVERIFY(!modes->endSector()->isEnabled());
        QCOMPARE(modes->request().customStartSector, std::int64_t(0));
    }

    void imageOfABareVolumeIsListedAsAVolume() {
        UiCapture ui;
        QString fat = tmp_.filePath(QStringLiteral("fat32.img"));
        QVERIFY(test::extractBytes(test::sampleDisk(), test::kSampleFatStart * 512,
                                   test::kSampleFatSectors * 512, fat));
        auto* page = openDrivePage(emptySources());
        QTreeWidgetItem* item = page->addImage(fat.toStdString());
        QCOMPARE(item->parent(), page->volumesRoot());
        QCOMPARE(page->selectedEntry()->fileSystem, std::string("FAT32"));
        QCOMPARE(page->selectedEntry()->sizeText, std::string("36  MB"));

        QTreeWidgetItem* disk = page->addImage(test::sampleDisk().toStdString());
        QCOMPARE(disk->parent(), page->drivesRoot());
        QCOMPARE(QString::fromStdString(page->selectedDrivePath()), test::sampleDisk());

        // A boot loader's MBR starts with a jump as a boot sector does: still a drive.
        QString grubLike = tmp_.filePath(QStringLiteral("grub-like.img"));
        QVERIFY(QFile::copy(test::sampleDisk(), grubLike));
        {
            QFile f(grubLike);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray("\xEB\x63\x90", 3));
        }
        QVERIFY(!classifyImage(grubLike.toStdString()).isVolume);
        QVERIFY(!classifyImage(tmp_.filePath(QStringLiteral("missing")).toStdString()).isVolume);
    }

    // The sample disk as a QCOW2 image: listed by its content with the disk's size, and the
    // partition page's table scan (which re-opens the source by its path) lists what it lists
    // for the raw disk. With a ddrescue map the choice carries the map on; a damaged container
    // is refused with its reason.
    void containerImagesOpenByContent() {
        UiCapture ui;
        const QString qcow = tmp_.filePath(QStringLiteral("sample.disk"));  // no telling name
        if (std::system(qPrintable(QStringLiteral("qemu-img convert -O qcow2 '%1' '%2'")
                                       .arg(test::sampleDisk(), qcow))) != 0)
            MUDLARK_QSKIP_TOOLS("qemu-img is not installed");
        const QString map = tmp_.filePath(QStringLiteral("sample.map"));
        writeFile(map, QByteArray("0 +\n0 ") +
                           QByteArray::number(QFileInfo(test::sampleDisk()).size()) + " +\n");
        auto partitionRows = [this](const QString& image, const QString& mapFile) {
            auto* page = openDrivePage(emptySources());
            QTreeWidgetItem* item = page->addImage(image.toStdString(), mapFile.toStdString());
            std::vector<QString> rows;
            if (!item) return rows;
            rows.push_back(item->text(0) + QStringLiteral(" | ") + item->text(3));
            page->nextButton()->click();
            if (sharedState().mapFile != mapFile.toStdString()) return rows;  // map not carried on
            auto* modes = test::currentAs<DriveParsingModes>(*window_);
            if (!modes) return rows;
            modes->nextButton()->click();
            auto* partitions = test::currentAs<PopulateDriveDlg>(*window_);
            if (!partitions) return rows;
            for (int i = 0; i < partitions->list()->topLevelItemCount(); ++i)
                rows.push_back(partitions->list()->topLevelItem(i)->text(1) + " " +
                               partitions->list()->topLevelItem(i)->text(3));
            return rows;
        };
        auto raw = partitionRows(test::sampleDisk(), {});
        auto viaQcow = partitionRows(qcow, {});
        auto viaMap = partitionRows(qcow, map);
        QVERIFY(raw.size() > 2);
        // The size is the disk's, not the (smaller) container file's.
        QCOMPARE(viaQcow.front(), QStringLiteral("sample.disk  (QCOW2) | 48.2 MB"));
        QCOMPARE(viaMap.front(), QStringLiteral("sample.disk  (QCOW2)  + map | 48.2 MB"));
        raw.erase(raw.begin());
        viaQcow.erase(viaQcow.begin());
        viaMap.erase(viaMap.begin());
        QCOMPARE(viaQcow, raw);
        QCOMPARE(viaMap, raw);
        QVERIFY(ui.messages.empty());

        QFile cut(qcow);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        cut.write(QByteArray("QFI\xfb\0\0\0\x63", 8));  // version 99
        cut.close();
        auto* page = openDrivePage(emptySources());
        QVERIFY(!page->addImage(qcow.toStdString()));
        QCOMPARE(ui.messages.size(), std::size_t(1));
        QVERIFY(ui.messages[0].find("not a readable QCOW image") != std::string::npos);
    }

    // An opened image shows its file name and size, is listed once however often it is
    // opened, and can be taken off the list again.
    void imagesOnceAndRemovable() {
        UiCapture ui;
        auto* page = openDrivePage(emptySources());
        QString disk = tmp_.filePath(QStringLiteral("disk.img"));
        QFile::copy(test::sampleDisk(), disk);
        QTreeWidgetItem* first = page->addImage(disk.toStdString());
        QCOMPARE(first->text(0), QStringLiteral("disk.img"));
        QCOMPARE(first->text(3), QStringLiteral("48.2 MB"));
        auto* remove = page->findChild<QPushButton*>(QStringLiteral("removeImage"));
        QVERIFY(remove->isEnabled());
        QCOMPARE(page->addImage(tmp_.filePath(QStringLiteral("./disk.img")).toStdString()), first);
        QCOMPARE(page->drivesRoot()->childCount(), 1);
        remove->click();
        QCOMPARE(page->drivesRoot()->childCount(), 0);
        QVERIFY(!remove->isEnabled());
        // Opened again after its removal: listed again, and Next still opens it.
        QTreeWidgetItem* again = page->addImage(disk.toStdString());
        QVERIFY(again);
        page->nextButton()->click();
        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        QVERIFY(modes);
        QCOMPARE(QString::fromStdString(modes->drivePath()), disk);
    }

    void extImageIsAVolume() {
        QString ext = tmp_.filePath(QStringLiteral("ext.img"));
        if (std::system(qPrintable(
                QStringLiteral("mke2fs -q -F -t ext3 '%1' 2M 2>/dev/null").arg(ext))) != 0)
            MUDLARK_QSKIP_TOOLS("mke2fs is not installed");
        ImageKind kind = classifyImage(ext.toStdString());
        QVERIFY(kind.isVolume);
        QCOMPARE(kind.fileSystem, std::string("extX"));
    }

    // The modes each file system's registry entry offers, as letters: S(tandard), A(dvanced),
    // D(eep). A name no reader reads shows every mode, none of them usable.
    void recoveryModesPerFileSystem_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("enabled");
        auto row = [](const char* tag, const char* fileSystem, const char* shown,
                      const char* enabled) {
            QTest::newRow(tag) << QString(fileSystem) << QString(shown) << QString(enabled);
        };
        row("NTFS", "NTFS", "SAD", "SAD");
        row("ntfs from custom settings", "ntfs", "SAD", "SAD");
        row("FAT32", "FAT32", "SA", "SA");
        row("fat16", "fat16", "SA", "SA");
        row("exFAT", "exFAT", "SA", "SA");
        row("FAT64 (exFAT)", "FAT64", "SA", "SA");
        row("ext3", "ext3", "S", "S");
        row("extX", "extX", "S", "S");
        row("HFS+", "HFS+", "SD", "SD");
        row("leading blanks", "  HFS+", "SD", "SD");
        row("no reader", "ReiserFS", "SAD", "");
        row("no name", "", "SAD", "");
    }
    void recoveryModesPerFileSystem() {
        QFETCH(QString, fileSystem);
        QFETCH(QString, shown);
        QFETCH(QString, enabled);
        VolumeEntry e;
        e.fileSystem = fileSystem.toStdString();
        VolumeSource source(e);
        ParceModeNtfsDlg page(&source);
        QVERIFY(page.standardMode()->isChecked());
        QCOMPARE(page.recoveryMode(), 1);
        QCOMPARE(page.volume().fileSystem, e.fileSystem);
        QCOMPARE(page.maxFileSystemsText(), QStringLiteral("3"));
        QVERIFY(page.maxFileSystems()->isHidden());
        QVERIFY(page.driveFormatted()->isHidden());
        // A shown mode that cannot run is disabled and says why; Next follows Standard.
        for (auto [button, letter] :
             {std::pair{page.standardMode(), QChar('S')},
              std::pair{page.advancedMode(), QChar('A')}, std::pair{page.deepMode(), QChar('D')}}) {
            const bool isShown = shown.contains(letter), isEnabled = enabled.contains(letter);
            QCOMPARE(!button->isHidden(), isShown);
            QCOMPARE(button->isEnabled(), isEnabled);
            QCOMPARE(button->toolTip(), isShown && !isEnabled
                                            ? QStringLiteral("No reader for this file system")
                                            : QString());
        }
        QCOMPARE(page.nextButton()->isEnabled(), enabled.contains('S'));
    }

    // The mode buttons and "Is Drive Formated..?".
    void driveFormattedIsResetByEveryModeClick() {
        VolumeEntry e;
        e.fileSystem = "FAT32";
        VolumeSource source(e);
        ParceModeNtfsDlg page(&source);
        page.advancedMode()->click();
        QCOMPARE(page.recoveryMode(), 2);
        QVERIFY(!page.driveFormatted()->isHidden());
        QVERIFY(!page.maxFileSystems()->isHidden());
        page.driveFormatted()->click();
        QVERIFY(sharedState().isDriveFormatted);
        page.standardMode()->click();
        QVERIFY(!sharedState().isDriveFormatted);
        QVERIFY(page.driveFormatted()->isHidden());
        QVERIFY(!page.driveFormatted()->isChecked());

        // Clicking Advanced again also starts from "not formatted".
        page.advancedMode()->click();
        page.driveFormatted()->click();
        QVERIFY(sharedState().isDriveFormatted);
        page.advancedMode()->click();
        QVERIFY(!sharedState().isDriveFormatted);
        QVERIFY(!page.driveFormatted()->isChecked());

        // The box belongs to FAT: not offered on NTFS.
        VolumeEntry n;
        n.fileSystem = "NTFS";
        VolumeSource ntfsSource(n);
        ParceModeNtfsDlg ntfsPage(&ntfsSource);
        ntfsPage.advancedMode()->click();
        QVERIFY(ntfsPage.driveFormatted()->isHidden());
        ntfsPage.deepMode()->click();
        QCOMPARE(ntfsPage.recoveryMode(), 3);
        QVERIFY(ntfsPage.maxFileSystems()->isHidden());
    }

    void volumeImageWalksToTheScanPageAndBack() {
        UiCapture ui;
        QString ntfs = tmp_.filePath(QStringLiteral("ntfs.img"));
        QVERIFY(test::extractBytes(test::sampleDisk(), test::kSampleNtfsStart * 512,
                                   test::kSampleNtfsSectors * 512, ntfs));
        auto* page = openDrivePage(emptySources());
        page->addImage(ntfs.toStdString());
        page->nextButton()->click();
        auto* info = test::currentAs<VolumeOperations>(*window_);
        QVERIFY(info);
        QCOMPARE(info->volumeFileSystem()->text(), QStringLiteral("NTFS"));
        info->nextButton()->click();
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        QVERIFY(mode);
        QCOMPARE(mode->creatorId(), int(kVolumeInfoPage));
        QCOMPARE(QString::fromStdString(mode->volume().devicePath), ntfs);
        // Deep, offered for NTFS, opens the scan page.
        mode->deepMode()->click();
        QCOMPARE(mode->recoveryMode(), 3);

        mode->nextButton()->click();
        WizardPage* scan = window_->currentPage();
        QCOMPARE(scan->pageId(), int(kScanPage));
        // The scan page offers Back once its scan has ended (with its one message).
        QTRY_VERIFY_WITH_TIMEOUT(scan->backButton()->isEnabled(), 60000);
        std::erase(ui.messages,
                   std::string("Scanning processing done.Select save button to save the data."));
        // Back shows the recovery-mode page with its choice; Back again the volume page.
        QPointer<WizardPage> gone(scan);
        scan->backButton()->click();
        QTRY_VERIFY(gone.isNull());
        QCOMPARE(test::currentAs<ParceModeNtfsDlg>(*window_), mode);
        QCOMPARE(mode->recoveryMode(), 3);
        mode->backButton()->click();
        QCOMPARE(test::currentAs<VolumeOperations>(*window_), info);
        QCOMPARE(window_->pageCount(), 2);
        QVERIFY(ui.messages.empty());
    }

    void closeConfirmationAndHiddenExit() {
        UiCapture ui;
        auto* page = openDrivePage(emptySources());
        QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);

        // No: nothing happens, whether from the close box or Escape.
        window_->close();
        QTest::keyClick(page->tree(), Qt::Key_Escape);
        QCOMPARE(ui.questions.size(), std::size_t(2));
        QCOMPARE(ui.questions[0], QStringLiteral("Do you want to Close Application ?"));
        QVERIFY(window_->isVisible());
        QCOMPARE(exits.count(), 0);
        QVERIFY(ui.urls.empty());

        // The hidden exit button is never reached by Enter (next test).
        QVERIFY(page->exitButton()->isHidden());
    }

    // Enter on every page before the scan page: never the end of the program, never the close
    // question; it does what Next does (the page that follows appears) where Next can act.
    void enterDoesWhatNextDoes() {
        UiCapture ui;
        DriveSources s = emptySources();
        s.sampleDisk = test::sampleDisk().toStdString();
        QString ntfs = tmp_.filePath(QStringLiteral("ntfs.img"));
        QVERIFY(test::extractBytes(test::sampleDisk(), test::kSampleNtfsStart * 512,
                                   test::kSampleNtfsSectors * 512, ntfs));
        auto* drive = openDrivePage(s);
        QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);
        auto enterOn = [&](QWidget* w) {
            QTest::keyClick(w, Qt::Key_Return);
            QCOMPARE(exits.count(), 0);
            QVERIFY(ui.questions.empty());
        };

        // Drive page → scan-mode page → partition page → recovery-mode page.
        enterOn(drive->tree());
        auto* modes = test::currentAs<DriveParsingModes>(*window_);
        QVERIFY(modes);
        enterOn(modes->findChild<QLineEdit*>(QStringLiteral("startSector")));
        auto* partitions = test::currentAs<PopulateDriveDlg>(*window_);
        QVERIFY(partitions);
        partitions->list()->setCurrentItem(partitions->list()->topLevelItem(0));
        enterOn(partitions->list());
        auto* mode = test::currentAs<ParceModeNtfsDlg>(*window_);
        QVERIFY(mode);
        // A radio button with the focus: Enter still means Next.
        mode->standardMode()->setFocus();
        enterOn(mode->standardMode());
        WizardPage* scan = window_->currentPage();
        QCOMPARE(scan->pageId(), int(kScanPage));

        // Back to the drive page, as Back does it (a page's worker is stopped first).
        auto backToDrivePage = [&] {
            while (window_->pageCount() > 1) {
                window_->currentPage()->releaseBeforeLeaving();
                window_->popPage();
            }
        };
        // A volume: drive page → volume information page → recovery-mode page.
        backToDrivePage();
        drive->addImage(ntfs.toStdString());
        enterOn(drive->tree());
        auto* info = test::currentAs<VolumeOperations>(*window_);
        QVERIFY(info);
        enterOn(info);
        QVERIFY(test::currentAs<ParceModeNtfsDlg>(*window_));

        // Where Next cannot act Enter does nothing.
        backToDrivePage();
        drive->nextButton()->setEnabled(false);
        enterOn(drive->tree());
        QCOMPARE(window_->pageCount(), 1);
        std::erase(ui.messages,
                   std::string("Scanning processing done.Select save button to save the data."));
        QVERIFY(ui.messages.empty());
    }

    // A source that cannot be opened keeps the drive page with the system's reason, and the
    // later pages never see it.
    void failedOpenStaysOnTheDrivePage() {
        UiCapture ui;
        auto* page = openDrivePage(emptySources());
        QString gone = tmp_.filePath(QStringLiteral("gone.img"));
        writeFile(gone, QByteArray(4096, '\0'));
        page->addImage(gone.toStdString());
        QFile::remove(gone);
        page->nextButton()->click();
        QCOMPARE(window_->pageCount(), 1);
        QCOMPARE(ui.messages, std::vector<std::string>{"invalid handle ...\n" + gone.toStdString() +
                                                       ": No such file or directory"});
    }

    // Next follows what is selected now: a deselected drive is not chosen.
    void deselectedItemIsNotChosen() {
        UiCapture ui;
        DriveSources s = emptySources();
        s.sampleDisk = test::sampleDisk().toStdString();
        auto* page = openDrivePage(s);
        QVERIFY(page->tree()->currentItem());
        page->tree()->clearSelection();
        page->nextButton()->click();
        QCOMPARE(window_->pageCount(), 1);
        QCOMPARE(ui.messages, std::vector<std::string>{"Please select a volume or a drive.."});
    }

    // The window opens at 1200 x 760 where the screen allows, and then at the size it was
    // left at.
    void windowSizeIsRemembered() {
        UiCapture ui;
        {
            WizardWindow first;
            QSize expected(1200, 760);
            if (QScreen* screen = QGuiApplication::primaryScreen())
                expected = expected.boundedTo(screen->availableSize());
            QCOMPARE(first.size(), expected);
            first.show();
            first.resize(700, 500);
            QCoreApplication::processEvents();
        }
        WizardWindow second;
        QCOMPARE(second.size(), QSize(700, 500));
        QSettings().remove(QStringLiteral("window/size"));
    }

    void closeConfirmedOpensTheWebPageAndEnds() {
        UiCapture ui;
        ui.answerYes = true;
        openDrivePage(emptySources());
        QSignalSpy exits(window_.get(), &WizardWindow::exitRequested);
        window_->close();
        QCOMPARE(exits.count(), 1);
        QCOMPARE(ui.urls, std::vector<QString>{kProductWebPage});
        QVERIFY(!window_->isVisible());
    }

    void helpMenuAndAboutBox() {
        UiCapture ui;
        auto* page = openDrivePage(emptySources());
        QMenu* menu = page->helpButton()->menu();
        QVERIFY(menu);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        QCOMPARE(texts, (QStringList{"Help", "About", "Software Webpage"}));
        menu->actions()[0]->trigger();
        menu->actions()[2]->trigger();
        QCOMPARE(ui.urls, (std::vector<QString>{kProductManual, kProductWebPage}));
        menu->actions()[1]->trigger();
        auto* about = page->findChild<QDialog*>(QStringLiteral("about"));
        QVERIFY(about);
        QVERIFY(about->isModal());
        QVERIFY(about->isVisible());
        about->accept();
    }

    void destroyingTheDrivePageReleasesTheReader() {
        UiCapture ui;
        DriveSources s = emptySources();
        s.sampleDisk = test::sampleDisk().toStdString();
        auto* page = openDrivePage(s);
        page->nextButton()->click();
        QVERIFY(sharedState().reader);
        window_.reset();
        QVERIFY(!sharedState().reader);
    }
};

QTEST_MAIN(WizardPagesTest)
#include "wizard_pages_test.moc"
