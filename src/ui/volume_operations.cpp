/*
 * Shows a read-only page of three selectable labels filled from the entry that the drive page had
 * selected, then hands this page as creator to the recovery-mode page on Next. The entry is held
 * as the pointer the drive page returned.
 */
#include "ui/volume_operations.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/page_ids.h"
#include "ui/parce_mode_ntfs_dlg.h"
#include "ui/physical_drive_dialog.h"

namespace mudlark::ui {

VolumeOperations::VolumeOperations(WizardPage* creator)
    : WizardPage(kVolumeInfoPage, creator, QStringLiteral("Volume information")) {
    // When the creator is not the drive page, the entry stays null and every label is empty.
    if (auto* drivePage = qobject_cast<Physical_DriveDialog*>(creator)) {
        selectedEntry_ = drivePage->selectedEntry();
        if (auto* item = drivePage->tree()->currentItem()) itemText_ = item->text(0);
    }
    auto* group = new QGroupBox(QStringLiteral("Selected volume"));
    auto* form = new QFormLayout(group);
    // Takes a pointer to a string member of VolumeEntry, so one helper fills any of the three
    // labels; with no entry it makes an empty label.
    auto text = [this](const std::string VolumeEntry::*field) {
        auto* l =
            new QLabel(selectedEntry_ ? QString::fromStdString(selectedEntry_->*field) : QString());
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    name_ = text(&VolumeEntry::rootPath);
    fileSystem_ = text(&VolumeEntry::fileSystem);
    size_ = text(&VolumeEntry::sizeText);
    // Object names make the labels findable with findChild.
    name_->setObjectName(QStringLiteral("volumeName"));
    fileSystem_->setObjectName(QStringLiteral("volumeFileSystem"));
    size_->setObjectName(QStringLiteral("volumeSize"));
    form->addRow(QStringLiteral("Volume Name:"), name_);
    form->addRow(QStringLiteral("Volume File System:"), fileSystem_);
    form->addRow(QStringLiteral("Volume Size:"), size_);
    body()->addWidget(group);
    body()->addStretch(1);
    // Next is enabled even when no entry was found.
    nextButton()->setEnabled(true);
    statusLabel()->setText(QStringLiteral("Click Next to choose the recovery mode."));
}

void VolumeOperations::onNext() {
    // This page becomes the creator of the recovery-mode page.
    showNextPage(std::make_unique<ParceModeNtfsDlg>(this));
}

}  // namespace mudlark::ui
