/*
 * Provides the modal editor that appends one signature definition to a chosen file. The
 * constructor builds one row per entry of kFields into fields_, and adds a help button beside each
 * row. It inserts the "size includes header" check box after the size-width row. Browse picks or
 * creates the target file and shows it in the read-only path box. Save gathers the raw text of
 * every field into EditorFields and hands it to appendDefinition, which builds the message shown
 * to the user. Ok and Cancel only close the dialog.
 */
#include "ui/raw_setting_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>

#include "base/message.h"
#include "raw/signature_file.h"
#include "ui/ui_hooks.h"

namespace mudlark::ui {
namespace {

DefinitionFileChooser& chooserSlot() {
    static DefinitionFileChooser c;
    return c;
}

struct FieldText {
    const char* label;
    const char* tip;
};

// Labels and help tips in the order of the record's fields.
const FieldText kFields[] = {
    {"File Extention :",
     "here enter the file extentiom .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) "
     "before extention(i.e .mp3)"},
    {"Starting Signature :",
     "here enter the file signature that happens to be in the starting of the file.\n example "
     "0x89,0x50,0x4E,0x47  for png File"},
    {"Ending Signature :",
     "here enter the file signature that happens to be in the end of the file.\n Example "
     "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave "
     "it if you dont know ."},
    {"Offset to Size Byte :",
     "if  the size of file is given in the header and you know its offset please enter that "
     "offset here.\n its optional Field .you can leave it if you don't know."},
    {"Number Of Bytes In Size :",
     "if  you know how many bytes represents size please enter that number of bytes  here.\n "
     "its optional Field .you can leave it ifyou  don't know."},
    {"Header size :",
     "please enter the header size in bytes here.\n its optional Field .you can leave it if you "
     "don't know."},
    {"Size_to_skip_WhileParsing :",
     "when we find the file signature you mentioned  above we can skip further file scanning by "
     "an amount you enter here.\n For example mp3 are generally greater then 2 mb .so you can "
     "enter 2097152 bytes here.\n its optional Field .you can leave it ."},
    {"Approx file size :",
     "please enter approx file size here.\n its optional Field .you can leave it if you don't "
     "know."},
    {"Put Under Category :", "here enter the name of category you want to put these files under"},
};
const char* kIncludesTip =
    "check this checkbox if the size alkso includes the header size else leave it.\n its "
    "optional Field .you can leave it if you don't know.";

}  // namespace

DefinitionFileChooser setDefinitionFileChooser(DefinitionFileChooser chooser) {
    DefinitionFileChooser old = std::move(chooserSlot());
    chooserSlot() = std::move(chooser);
    return old;
}

RawSettingDlg::RawSettingDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Setting"));
    setModal(true);
    auto* form = new QFormLayout;
    // Clicking shows the full tip just below the button. initialTip is only the hover text. help_
    // ends up with ten buttons: the five fields up to the size width, the check box, then the last
    // four fields.
    auto addHelp = [this](QHBoxLayout* row, const QString& tip, const QString& initialTip) {
        auto* b = new QPushButton(QStringLiteral("?"));
        b->setFixedWidth(24);
        b->setToolTip(initialTip);
        connect(b, &QPushButton::clicked, this,
                [b, tip] { QToolTip::showText(b->mapToGlobal(QPoint(0, b->height())), tip, b); });
        row->addWidget(b);
        help_.push_back(b);
    };
    for (int i = 0; i < 9; ++i) {
        fields_[i] = new QLineEdit;
        auto* row = new QHBoxLayout;
        row->addWidget(fields_[i], 1);
        const QString tip = QString::fromUtf8(kFields[i].tip);
        // Only the extension field gets a short hover text. The others hover with their full tip.
        addHelp(row, tip, i == 0 ? QStringLiteral("Enter file extention .") : tip);
        form->addRow(QString::fromUtf8(kFields[i].label), row);
        if (i == 4) {
            includes_ = new QCheckBox(QStringLiteral("Size includes header size"));
            auto* r2 = new QHBoxLayout;
            r2->addWidget(includes_, 1);
            addHelp(r2, QString::fromUtf8(kIncludesTip), QString::fromUtf8(kIncludesTip));
            form->addRow(QString(), r2);
        }
    }
    path_ = new QLineEdit;
    path_->setReadOnly(true);
    browse_ = new QPushButton(QStringLiteral("..."));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse_);
    form->addRow(QStringLiteral("Select Path to Save Entries"), pathRow);

    save_ = new QPushButton(QStringLiteral("Save"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // An ActionRole button does not emit accepted or rejected, so Save leaves the dialog open for
    // more entries.
    buttons->addButton(save_, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(browse_, &QPushButton::clicked, this, &RawSettingDlg::onBrowse);
    connect(save_, &QPushButton::clicked, this, &RawSettingDlg::onSave);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void RawSettingDlg::onBrowse() {
    const QString path =
        chooserSlot() ? chooserSlot()(this)
                      : QFileDialog::getSaveFileName(this, QString(), QString(), QString(), nullptr,
                                                     QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    // An existing file is kept: Save appends to it.
    if (!touchDefinitionFile(path.toStdString())) {
        showMessage(kCannotCreateFileText);
        return;
    }
    path_->setText(path);
}

void RawSettingDlg::onSave() {
    // Without a target file nothing is saved and no message is shown.
    if (path_->text().isEmpty()) return;  // no file chosen yet
    EditorFields f;
    f.extension = extension()->text().toStdString();
    f.startSignature = startSignature()->text().toStdString();
    f.endSignature = endSignature()->text().toStdString();
    f.sizeFieldOffset = sizeOffset()->text().toStdString();
    f.sizeFieldWidth = sizeBytes()->text().toStdString();
    f.headerSize = headerSize()->text().toStdString();
    f.skipSize = skipSize()->text().toStdString();
    f.approximateSize = approxSize()->text().toStdString();
    f.sizeIncludesHeader = includes_->isChecked();
    f.category = category()->text().toStdString();
    std::string message;
    // Fields go over as typed, without checks here. appendDefinition fills message on success and
    // on failure alike, and that message is shown.
    appendDefinition(path_->text().toStdString(), f, message);
    showMessage(message);
}

}  // namespace mudlark::ui
