// The recovery-mode page: Standard, Advanced or Deep for the chosen volume, as its file
// system allows; with Advanced on FAT, "Is Drive Formated..?". It keeps its own copy of the
// volume, which the advanced-options and scan pages read.
#pragma once

#include <string>

#include "ui/recovery_modes.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace mudlark::ui {

class ParceModeNtfsDlg : public WizardPage {
    Q_OBJECT
  public:
    explicit ParceModeNtfsDlg(WizardPage* creator);

    const VolumeEntry& volume() const { return volume_; }
    const std::string& fileSystemPrefix() const { return fileSystemPrefix_; }
    int recoveryMode() const { return recoveryMode_; }
    // "Please Enter Max File Systems to Find :" as typed.
    QString maxFileSystemsText() const;

    QRadioButton* standardMode() const { return standard_; }
    QRadioButton* advancedMode() const { return advanced_; }
    QRadioButton* deepMode() const { return deep_; }
    QCheckBox* driveFormatted() const { return formatted_; }
    QLineEdit* maxFileSystems() const { return max_; }

  public slots:
    void onNext() override;
    void onStandard();
    void onAdvanced();
    void onDeep();
    void onDriveFormatted();

  private:
    void selectMode(int mode);

    VolumeEntry volume_;
    std::string fileSystemPrefix_;
    int recoveryMode_ = kStandardMode;
    OfferedModes runnable_;  // the modes a reader can run for the volume
    QRadioButton* standard_;
    QRadioButton* advanced_;
    QRadioButton* deep_;
    QCheckBox* formatted_;
    QLabel* maxLabel_;
    QLabel* maxDefault_;
    QLineEdit* max_;
};

}  // namespace mudlark::ui
