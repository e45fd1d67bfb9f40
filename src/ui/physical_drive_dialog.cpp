#include "ui/physical_drive_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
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
constexpr int kImageRole = Qt::UserRole + 2;  // an opened image file: its path
enum ItemKind { kRootItem = 0, kDriveItem = 1, kVolumeItem = 2 };

// Sizes as drive makers print them: decimal units, one decimal ("500.1 GB").
QString decimalSize(std::uint64_t bytes) {
    const double b = double(bytes);
    if (b >= 1e12) return QString::asprintf("%.1f TB", b / 1e12);
    if (b >= 1e9) return QString::asprintf("%.1f GB", b / 1e9);
    if (b >= 1e6) return QString::asprintf("%.1f MB", b / 1e6);
    return QString::asprintf("%llu Bytes", (unsigned long long)bytes);
}

std::uint64_t fileSize(const std::string& path) {
    return std::uint64_t(std::max<qint64>(0, QFileInfo(QString::fromStdString(path)).size()));
}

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
    tree_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Device"),
                            QStringLiteral("File system"), QStringLiteral("Size")});
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->setColumnWidth(1, 220);
    tree_->setColumnWidth(2, 110);
    tree_->setColumnWidth(3, 90);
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
    removeImage_ = new QPushButton(QStringLiteral("Remove image"));
    removeImage_->setObjectName(QStringLiteral("removeImage"));
    removeImage_->setAutoDefault(false);
    removeImage_->setEnabled(false);
    row->addWidget(removeImage_);
    connect(removeImage_, &QPushButton::clicked, this, &Physical_DriveDialog::onRemoveImage);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { removeImage_->setEnabled(isImageItem(item)); });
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
    if (!sources.sampleDisk.empty()) {
        sample = addDriveItem(kSampleDiskName, sources.sampleDisk);
        // Named, not shown by its temporary path.
        sample->setText(1, QStringLiteral("bundled with Mudlark"));
        sample->setToolTip(0, QString());
        sample->setText(3, decimalSize(fileSize(sources.sampleDisk)));
    }
    for (const auto& d : listPhysicalDrives(sources.sysRoot)) {
        QTreeWidgetItem* item = addDriveItem(d.name, d.devicePath);
        item->setText(3, decimalSize(d.sizeBytes));
        const std::string dev = d.devicePath.substr(d.devicePath.rfind('/') + 1);
        QFile removable(QString::fromStdString(sources.sysRoot + "/block/" + dev + "/removable"));
        if (removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1") {
            item->setText(2, QStringLiteral("removable"));
            item->setIcon(0, QIcon(QStringLiteral(":/mudlark/drive.png")));
        }
    }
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
    item->setText(1, QString::fromStdString(path));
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
    item->setText(1, QString::fromStdString(entry.devicePath));
    item->setText(2, QString::fromStdString(entry.fileSystem));
    item->setText(3, QString::fromStdString(entry.sizeText));
    return item;
}

QTreeWidgetItem* Physical_DriveDialog::findImageItem(const std::string& path) const {
    const QString wanted = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    if (wanted.isEmpty()) return nullptr;
    for (QTreeWidgetItem* root : {volumesRoot_, drivesRoot_})
        for (int i = 0; i < root->childCount(); ++i) {
            QTreeWidgetItem* c = root->child(i);
            if (isImageItem(c) &&
                QFileInfo(c->data(0, kImageRole).toString()).canonicalFilePath() == wanted)
                return c;
        }
    return nullptr;
}

bool Physical_DriveDialog::isImageItem(QTreeWidgetItem* item) const {
    return item && !item->data(0, kImageRole).toString().isEmpty();
}

void Physical_DriveDialog::onRemoveImage() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!isImageItem(item)) return;
    // The entry behind it stays in its deque (other items point in by index); the item goes.
    delete item;
    removeImage_->setEnabled(isImageItem(tree_->currentItem()));
}

QTreeWidgetItem* Physical_DriveDialog::addImage(const std::string& path,
                                                const std::string& mapFile) {
    // The same image twice is one entry: it is selected again.
    if (QTreeWidgetItem* known = findImageItem(path)) {
        tree_->setCurrentItem(known);
        return known;
    }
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
    } else {
        item = addDriveItem(name, path);
    }
    item->setData(0, kImageRole, QString::fromStdString(path));
    item->setText(0, QString::fromStdString(name));  // file name, container, map
    // The disk's size, not the container file's (compressed, sparse or one segment of many).
    item->setText(3, decimalSize(kind.sizeBytes ? kind.sizeBytes : fileSize(path)));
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

QString Physical_DriveDialog::selectedDriveLabel() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item && item->text(0) == QString::fromLatin1(kSampleDiskName)) return item->text(0);
    return QString::fromStdString(selectedDrivePath());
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
    std::string chosen = selectedDrivePath();
    if (const VolumeEntry* v = selectedEntry()) chosen = v->devicePath;
    auto map = mapFiles_.find(chosen);
    state.mapFile = map == mapFiles_.end() ? std::string() : map->second;
    state.reader = std::make_unique<SourceReadSeek>(state.mapFile);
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
