// The volume information page: name, file system and size of the volume picked on the
// drive page; Next leads to the recovery-mode page.
#pragma once

#include "ui/wizard_page.h"

class QLabel;

namespace mudlark::ui {

class VolumeOperations : public WizardPage {
    Q_OBJECT
  public:
    explicit VolumeOperations(WizardPage* creator);
    const VolumeEntry* selectedEntry() const override { return selectedEntry_; }
    QLabel* volumeName() const { return name_; }
    QLabel* volumeFileSystem() const { return fileSystem_; }
    QLabel* volumeSize() const { return size_; }

  public slots:
    void onNext() override;

  private:
    const VolumeEntry* selectedEntry_ = nullptr;
    QString itemText_;  // the drive page's item text, kept for the next page
    QLabel* name_;
    QLabel* fileSystem_;
    QLabel* size_;
};

}  // namespace mudlark::ui
