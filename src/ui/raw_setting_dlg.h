// The signature definition editor (dialog 155, "Setting"): the fields of one definition,
// the file they are appended to (a new or an existing one, never emptied), and a help tip
// beside every field.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace mudlark::ui {

// The save-file dialog of "...": the chosen path, or empty. Tests replace it.
using DefinitionFileChooser = std::function<QString(QWidget* parent)>;
DefinitionFileChooser setDefinitionFileChooser(DefinitionFileChooser chooser);

class RawSettingDlg : public QDialog {
    Q_OBJECT
  public:
    explicit RawSettingDlg(QWidget* parent = nullptr);

    QLineEdit* extension() const { return fields_[0]; }
    QLineEdit* startSignature() const { return fields_[1]; }
    QLineEdit* endSignature() const { return fields_[2]; }
    QLineEdit* sizeOffset() const { return fields_[3]; }
    QLineEdit* sizeBytes() const { return fields_[4]; }
    QLineEdit* headerSize() const { return fields_[5]; }
    QLineEdit* skipSize() const { return fields_[6]; }
    QLineEdit* approxSize() const { return fields_[7]; }
    QLineEdit* category() const { return fields_[8]; }
    QCheckBox* includesHeader() const { return includes_; }
    QLineEdit* pathBox() const { return path_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* saveButton() const { return save_; }
    // The help buttons beside the fields, in the order of the fields.
    const std::vector<QPushButton*>& helpButtons() const { return help_; }

  public slots:
    void onBrowse();
    void onSave();

  private:
    QLineEdit* fields_[9] = {};
    QCheckBox* includes_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* save_ = nullptr;
    std::vector<QPushButton*> help_;
};

}  // namespace mudlark::ui
