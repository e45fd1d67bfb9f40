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
#include "disk/open_source.h"
#include "disk/source_read_seek.h"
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

ImageKind classifyImage(const std::string& path, const std::string& mapFile) {
    ImageKind kind;
    OpenedSource source = openSource(path, mapFile);
    if (!source.reader) {
        kind.error = source.error;
        return kind;
    }
    kind.container = source.info.container;
    kind.sizeBytes = source.reader->sizeBytes();
    std::uint8_t b[2048] = {};
    std::int64_t n = source.reader->readDirect(0, b, sizeof b);
    if (n < 512) return kind;
    // The registry's probes, as the partition finder uses them, so that an MBR (whose first
    // bytes may be a jump too) is not taken for a volume.
    const Identified id = identifyVolume(Bytes(b, std::size_t(n)), ClassifyRoad::Sweep);
    if (id) {
        kind.isVolume = true;
        kind.fileSystem = id.fs->name;
    }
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
    openImageWithMap_ = new QPushButton(QStringLiteral("Open with ddrescue map..."));
    openImageWithMap_->setObjectName(QStringLiteral("openImageWithMap"));
    openImageWithMap_->setToolTip(QStringLiteral(
        "Open a partial image with the GNU ddrescue map file that says which parts were "
        "rescued: files holding bytes that were not rescued are reported as damaged."));
    openImageWithMap_->setAutoDefault(false);
    row->addWidget(openImageWithMap_);
    row->addStretch(1);
    body()->addLayout(row);
    connect(openImage_, &QPushButton::clicked, this, &Physical_DriveDialog::onOpenImage);
    connect(openImageWithMap_, &QPushButton::clicked, this,
            &Physical_DriveDialog::onOpenImageWithMap);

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

QTreeWidgetItem* Physical_DriveDialog::addImage(const std::string& path,
                                                const std::string& mapFile) {
    ImageKind kind = classifyImage(path, mapFile);
    if (!kind.error.empty()) {
        showMessage(kind.error);
        return nullptr;
    }
    mapFiles_[path] = mapFile;
    QTreeWidgetItem* item;
    std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    if (kind.container != "raw") name += "  (" + kind.container + ")";
    if (!mapFile.empty()) name += "  + map";
    if (kind.isVolume) {
        VolumeEntry e;
        e.fileSystem = kind.fileSystem;
        e.rootPath = path;
        e.devicePath = path;
        e.sizeText = volumeSizeText(kind.sizeBytes);
        e.startSector = 0;
        item = addVolumeItem(e);
        if (!mapFile.empty()) item->setText(0, QString::fromStdString(path + "  + map"));
    } else {
        item = addDriveItem(name, path);
    }
    item->parent()->setExpanded(true);
    tree_->setCurrentItem(item);
    return item;
}

void Physical_DriveDialog::onOpenImage() {
    QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open disk image"), QString(),
                                                QString::fromUtf8(kDiskImageFilter));
    if (file.isEmpty()) return;
    addImage(file.toStdString());
}

void Physical_DriveDialog::onOpenImageWithMap() {
    QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open disk image"), QString(),
                                                QString::fromUtf8(kDiskImageFilter));
    if (file.isEmpty()) return;
    QString map = QFileDialog::getOpenFileName(
        this, QStringLiteral("GNU ddrescue map file of the image"), QFileInfo(file).path(),
        QStringLiteral("ddrescue map files (*.map *.log *.mapfile);;All files (*)"));
    if (map.isEmpty()) return;
    addImage(file.toStdString(), map.toStdString());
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
    QTreeWidgetItem* item = tree_->currentItem();
    QString parentText;
    if (item && item->parent()) parentText = trimmedLeading(item->parent()->text(0));

    // A fresh, unopened reader replaces the previous one before the choice is examined.
    MudlarkState& state = sharedState();
    std::string chosen = selectedDrivePath();
    if (const VolumeEntry* v = selectedEntry()) chosen = v->devicePath;
    auto map = mapFiles_.find(chosen);
    state.mapFile = map == mapFiles_.end() ? std::string() : map->second;
    state.reader = std::make_unique<SourceReadSeek>(state.mapFile);
    state.entryPage = kDrivePage;

    if (parentText == QStringLiteral("VOLUMES:")) {
        state.isVolumeSelected = true;
        showNextPage(std::make_unique<VolumeOperations>(this));
    } else if (parentText == QStringLiteral("PHYSICAL DRIVES:")) {
        state.isVolumeSelected = false;
        showNextPage(std::make_unique<DriveParsingModes>(this));
    } else {
        showMessage("Please select a volume or a drive..");
    }
}

}  // namespace mudlark::ui
