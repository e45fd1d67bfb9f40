/*
 * Builds the wizard page where the user picks how a physical drive is searched for partitions, and
 * turns those choices into a PartitionSearchRequest. The constructor takes the drive from a
 * Physical_DriveDialog creator, opens the shared reader on that drive when it is not already open
 * there, and sets the standard-scan defaults. The scan buttons and the custom-range box set each
 * other's enabled state through the slot methods. request() reads the widgets when Next is
 * pressed, so the next page sees only the final choices.
 */
#include "ui/drive_parsing_modes.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <limits>

#include "app/mudlark_state.h"
#include "disk/source_read_seek.h"
#include "ui/page_ids.h"
#include "ui/physical_drive_dialog.h"
#include "ui/populate_drive_dlg.h"

namespace mudlark::ui {

// Reads leading decimal digits and stops at the first other character, so "" gives 0 and "12a3"
// gives 12. The edit boxes allow 19 digits, which can exceed the int64 range, so the value
// saturates instead of wrapping.
std::int64_t sectorFromText(const std::string& text) {
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        int d = c - '0';
        // Tests whether v*10 + d would exceed max without computing it. For "9223372036854775808",
        // v is 922337203685477580 before the last digit 8, which is above (max - 8) / 10 =
        // 922337203685477579, so max is returned.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::numeric_limits<std::int64_t>::max();
        v = v * 10 + d;
    }
    return v;
}

DriveParsingModes::DriveParsingModes(WizardPage* creator)
    : WizardPage(kScanModePage, creator, QStringLiteral(" Drive Parsing Modes")) {
    QString driveLabel;
    // Only a drive page as creator supplies a drive. From any other creator the path and label
    // stay empty, and no reader is opened below.
    if (auto* drivePage = qobject_cast<Physical_DriveDialog*>(creator)) {
        drivePath_ = drivePage->selectedDrivePath();
        driveLabel = drivePage->selectedDriveLabel();
    }

    // The label is shown as rich text, so it is escaped before it goes inside the bold tags.
    auto* current = new QLabel(
        QStringLiteral("Currently Selected Drive :  <b>%1</b>").arg(driveLabel.toHtmlEscaped()));
    current->setObjectName(QStringLiteral("currentDrive"));
    body()->addWidget(current);

    auto* group = new QGroupBox(QStringLiteral("Partition search"));
    auto* g = new QVBoxLayout(group);
    standard_ = new QRadioButton(QStringLiteral("Standard Scan"));
    advance_ = new QRadioButton(QStringLiteral("Advance Scan"));
    // The page keeps the two exclusive itself, as its handlers do.
    standard_->setAutoExclusive(false);
    advance_->setAutoExclusive(false);
    gpt_ = new QCheckBox(QStringLiteral("GPT format"));
    doNotSkip_ =
        new QCheckBox(QStringLiteral("Do not Skip Volume Size While Parsing in Advance  Scan "));
    custom_ = new QCheckBox(QStringLiteral("Custom Setting:"));
    g->addWidget(standard_);
    g->addWidget(gpt_);
    g->addWidget(advance_);
    g->addWidget(doNotSkip_);
    g->addWidget(custom_);
    auto* form = new QFormLayout;
    startLabel_ = new QLabel(QStringLiteral("Starting Sector:"));
    endLabel_ = new QLabel(QStringLiteral("Ending Sector:"));
    start_ = new QLineEdit;
    end_ = new QLineEdit;
    // Allows up to 19 digits, as far as sectorFromText reads. An empty box is accepted and reads
    // as sector 0.
    for (QLineEdit* e : {start_, end_})
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,19}")), e));
    start_->setObjectName(QStringLiteral("startSector"));
    end_->setObjectName(QStringLiteral("endSector"));
    form->addRow(startLabel_, start_);
    form->addRow(endLabel_, end_);
    g->addLayout(form);
    body()->addWidget(group);
    body()->addStretch(1);

    connect(standard_, &QRadioButton::clicked, this, &DriveParsingModes::onStandardScan);
    connect(advance_, &QRadioButton::clicked, this, &DriveParsingModes::onAdvanceScan);
    connect(custom_, &QCheckBox::clicked, this, &DriveParsingModes::onCustomSetting);

    // Open the shared reader on the drive (the drive page opened it already when it came
    // from there); its own message tells when that fails.
    auto* source = dynamic_cast<SourceReadSeek*>(sharedState().reader.get());
    // Skips reopening only when the reader is already open on this very path as a SourceReadSeek.
    // A reader of another type is opened again.
    if (auto& reader = sharedState().reader;
        reader && !drivePath_.empty() &&
        !(reader->isOpen() && source && source->path() == drivePath_))
        openSource(*reader, drivePath_);
    start_->setText(QStringLiteral("0"));
    end_->setText(QStringLiteral("0"));
    // Both boxes start unchecked, so onStandardScan does not call onCustomSetting. The explicit
    // call after it is what disables the range fields on first show.
    onStandardScan();
    onCustomSetting();
    statusLabel()->setText(QStringLiteral("Choose how to search the drive and click Next."));
}

void DriveParsingModes::onStandardScan() {
    standard_->setChecked(true);
    advance_->setChecked(false);
    doNotSkip_->setEnabled(false);
    custom_->setEnabled(false);
    // Unchecking by code sends no clicked signal, so onCustomSetting is called by hand to disable
    // the range fields again.
    if (custom_->isChecked()) {
        custom_->setChecked(false);
        onCustomSetting();
    }
}

void DriveParsingModes::onAdvanceScan() {
    advance_->setChecked(true);
    standard_->setChecked(false);
    doNotSkip_->setEnabled(true);
    custom_->setEnabled(true);
}

void DriveParsingModes::onCustomSetting() {
    bool on = custom_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(startLabel_), static_cast<QWidget*>(endLabel_),
                       static_cast<QWidget*>(start_), static_cast<QWidget*>(end_)})
        w->setEnabled(on);
}

PartitionSearchRequest DriveParsingModes::request() const {
    PartitionSearchRequest r;
    r.drivePath = drivePath_;
    // Gives 1 when Standard is checked and 2 otherwise. The slots keep exactly one of the two
    // buttons checked.
    r.partitionScanMode = standard_->isChecked() ? 1 : 2;
    r.gptFormat = gpt_->isChecked();
    r.doNotSkipVolumeSize = doNotSkip_->isChecked();
    // Without the custom box, the sectors keep their default 0 whatever the edit boxes hold.
    if (custom_->isChecked()) {
        r.customStartSector = sectorFromText(start_->text().toStdString());
        r.customEndSector = sectorFromText(end_->text().toStdString());
    }
    return r;
}

void DriveParsingModes::onNext() {
    // The request is built at this moment, so the partition page gets the choices as they stand
    // when Next is clicked.
    showNextPage(std::make_unique<PopulateDriveDlg>(this, request()));
}

}  // namespace mudlark::ui
