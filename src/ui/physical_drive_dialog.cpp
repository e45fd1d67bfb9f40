#include "ui/physical_drive_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "app/mudlark_state.h"
#include "base/bytes.h"
#include "base/message.h"
#include "fs/registry.h"
#include "partition/drive_list.h"
#include "ui/drive_parsing_modes.h"
#include "ui/page_ids.h"
#include "ui/volume_operations.h"

namespace mudlark::ui {
namespace {
constexpr int kKindRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;
enum ItemKind { kRootItem = 0, kDriveItem = 1, kVolumeItem = 2 };

QString trimmedLeading(QString s) {
    int i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    return s.mid(i);
}
}  // namespace

ImageKind classifyImage(const std::string& path) {
    ImageKind kind;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kind;
    std::uint8_t b[2048] = {};
    ssize_t n = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    if (n < 512) return kind;
    // The registry's probes, as the partition finder uses them, so that an MBR (whose first
    // bytes may be a jump too) is not taken for a volume.
    const Identified id = identifyVolume(Bytes(b, std::size_t(n)), ClassifyRoad::Sweep);
    if (id) kind = {true, id.fs->name};
    return kind;
}

Physical_DriveDialog::Physical_DriveDialog(DriveSources sources)
    : WizardPage(kDrivePage, nullptr, QStringLiteral("Select a drive or a volume")) {
    auto* intro = new QLabel(QStringLiteral(
        "Select a volume to recover files from it, or a physical drive to search it for "
        "partitions, then click Next."));
    intro->setWordWrap(true);
    body()->addWidget(intro);

    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("driveTree"));
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(16, 16));
    body()->addWidget(tree_, 1);

    auto* row = new QHBoxLayout;
    openImage_ = new QPushButton(QStringLiteral("Open disk image..."));
    openImage_->setObjectName(QStringLiteral("openImage"));
    openImage_->setAutoDefault(false);
    row->addWidget(openImage_);
    row->addStretch(1);
    body()->addLayout(row);
    connect(openImage_, &QPushButton::clicked, this, &Physical_DriveDialog::onOpenImage);

    // Volumes root first, then the drives root, each appended after the last item.
    volumesRoot_ = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("     VOLUMES:")});
    drivesRoot_ = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("     PHYSICAL DRIVES:")});
    for (auto* r : {volumesRoot_, drivesRoot_}) {
        r->setData(0, kKindRole, kRootItem);
        r->setIcon(0, QIcon(QStringLiteral(":/mudlark/drive.png")));
    }

    QTreeWidgetItem* sample = nullptr;
    if (!sources.sampleDisk.empty())
        sample = addDriveItem("Mudlark sample disk (FAT32 + NTFS)", sources.sampleDisk);
    for (const auto& d : listPhysicalDrives(sources.sysRoot)) addDriveItem(d.name, d.devicePath);
    // The volumes are listed from the last to the first.
    auto vols = listMountedVolumes(sources.mountinfo, sources.sysRoot);
    for (auto it = vols.rbegin(); it != vols.rend(); ++it) addVolumeItem(*it);

    volumesRoot_->setExpanded(true);
    drivesRoot_->setExpanded(true);
    if (sample) tree_->setCurrentItem(sample);
    statusLabel()->setText(QStringLiteral("Select a volume or a drive and click Next."));
}

Physical_DriveDialog::~Physical_DriveDialog() {
    sharedState().reader.reset();
}

QTreeWidgetItem* Physical_DriveDialog::addDriveItem(const std::string& name,
                                                    const std::string& path) {
    drives_.push_back({name, path});
    auto* item = new QTreeWidgetItem(drivesRoot_, QStringList{QString::fromStdString(name)});
    item->setData(0, kKindRole, kDriveItem);
    item->setData(0, kIndexRole, int(drives_.size() - 1));
    item->setIcon(0, QIcon(QStringLiteral(":/mudlark/drive.png")));
    item->setToolTip(0, QString::fromStdString(path));
    return item;
}

QTreeWidgetItem* Physical_DriveDialog::addVolumeItem(const VolumeEntry& entry) {
    volumes_.push_back(entry);
    auto* item =
        new QTreeWidgetItem(volumesRoot_, QStringList{QString::fromStdString(entry.rootPath)});
    item->setData(0, kKindRole, kVolumeItem);
    item->setData(0, kIndexRole, int(volumes_.size() - 1));
    item->setIcon(0, QIcon(QStringLiteral(":/mudlark/drive.png")));
    item->setToolTip(0, QString::fromStdString(entry.devicePath + "  " + entry.fileSystem));
    return item;
}

QTreeWidgetItem* Physical_DriveDialog::addImage(const std::string& path) {
    ImageKind kind = classifyImage(path);
    QTreeWidgetItem* item;
    if (kind.isVolume) {
        VolumeEntry e;
        e.fileSystem = kind.fileSystem;
        e.rootPath = path;
        e.devicePath = path;
        e.sizeText = volumeSizeText(std::uint64_t(QFileInfo(QString::fromStdString(path)).size()));
        e.startSector = 0;
        item = addVolumeItem(e);
    } else {
        item = addDriveItem(QFileInfo(QString::fromStdString(path)).fileName().toStdString(), path);
    }
    item->parent()->setExpanded(true);
    tree_->setCurrentItem(item);
    return item;
}

void Physical_DriveDialog::onOpenImage() {
    QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open disk image"), QString(),
        QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)"));
    if (file.isEmpty()) return;
    addImage(file.toStdString());
}

std::string Physical_DriveDialog::selectedDrivePath() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item->data(0, kKindRole).toInt() != kDriveItem) return {};
    int i = item->data(0, kIndexRole).toInt();
    return i >= 0 && std::size_t(i) < drives_.size() ? drives_[std::size_t(i)].path : "";
}

const VolumeEntry* Physical_DriveDialog::selectedEntry() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item->data(0, kKindRole).toInt() != kVolumeItem) return nullptr;
    int i = item->data(0, kIndexRole).toInt();
    return i >= 0 && std::size_t(i) < volumes_.size() ? &volumes_[std::size_t(i)] : nullptr;
}

void Physical_DriveDialog::onNext() {
    // Next follows what is selected now: an item the user deselected is not chosen.
    QTreeWidgetItem* item = tree_->currentItem();
    if (item && !item->isSelected()) item = nullptr;
    QString parentText;
    if (item && item->parent()) parentText = trimmedLeading(item->parent()->text(0));

    // A fresh, unopened reader replaces the previous one before the choice is examined.
    MudlarkState& state = sharedState();
    state.reader = std::make_unique<FileReadSeek>();
    state.entryPage = kDrivePage;

    const bool volume = parentText == QStringLiteral("VOLUMES:");
    if (!volume && parentText != QStringLiteral("PHYSICAL DRIVES:")) {
        showMessage("Please select a volume or a drive..");
        return;
    }
    // The source is opened here, so that one that cannot be read stops the flow on this page
    // with the system's reason instead of failing again on every later page.
    const int i = item->data(0, kIndexRole).toInt();
    const std::string path =
        volume ? (i >= 0 && std::size_t(i) < volumes_.size() ? volumes_[std::size_t(i)].devicePath
                                                             : std::string())
               : (i >= 0 && std::size_t(i) < drives_.size() ? drives_[std::size_t(i)].path
                                                            : std::string());
    if (!openSource(*state.reader, path)) return;
    state.isVolumeSelected = volume;
    if (volume)
        showNextPage(std::make_unique<VolumeOperations>(this));
    else
        showNextPage(std::make_unique<DriveParsingModes>(this));
}

}  // namespace mudlark::ui
