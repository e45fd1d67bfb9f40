// The drive page: the mounted volumes under "     VOLUMES:" and the physical drives under
// "     PHYSICAL DRIVES:" in one tree, plus disk images the user opens and the bundled
// sample disk. A volume leads to the volume information page, a drive to the scan-mode page.
#pragma once

#include <QTreeWidget>
#include <deque>
#include <string>

#include "ui/wizard_page.h"

class QPushButton;

namespace mudlark::ui {

// Where the page looks for drives and volumes (tests point these into fake trees).
struct DriveSources {
    std::string sysRoot = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sampleDisk;  // the unpacked sample disk image, listed first when set
};

// What an opened image is: a disk with a partition table, or a volume whose first sector
// is its own boot sector (then with the product's file-system name).
struct ImageKind {
    bool isVolume = false;
    std::string fileSystem;  // "NTFS", "FAT32", "FAT16", "exFAT", "HFS+", "extX"
};
ImageKind classifyImage(const std::string& path);

class Physical_DriveDialog : public WizardPage {
    Q_OBJECT
  public:
    explicit Physical_DriveDialog(DriveSources sources = {});
    ~Physical_DriveDialog() override;

    QTreeWidget* tree() const { return tree_; }
    QTreeWidgetItem* volumesRoot() const { return volumesRoot_; }
    QTreeWidgetItem* drivesRoot() const { return drivesRoot_; }

    // The selected drive's path (for the scan-mode page) and the selected volume (for the
    // volume information page).
    std::string selectedDrivePath() const;
    const VolumeEntry* selectedEntry() const override;

    // Adds an image file: under the volumes when it is a bare volume, else as a drive.
    // Returns the new item (selected).
    QTreeWidgetItem* addImage(const std::string& path);

  public slots:
    void onNext() override;
    void onOpenImage();

  private:
    struct Drive {
        std::string name;
        std::string path;
    };
    QTreeWidgetItem* addDriveItem(const std::string& name, const std::string& path);
    QTreeWidgetItem* addVolumeItem(const VolumeEntry& entry);

    QTreeWidget* tree_ = nullptr;
    QTreeWidgetItem* volumesRoot_ = nullptr;
    QTreeWidgetItem* drivesRoot_ = nullptr;
    QPushButton* openImage_ = nullptr;
    // Items point into these by index; deques keep entries in place as images are added.
    std::deque<VolumeEntry> volumes_;
    std::deque<Drive> drives_;
};

}  // namespace mudlark::ui
