/*
 * Builds the page where the user chooses Standard, Advanced or Deep recovery for the volume entry
 * handed on by its creator. That entry's file system decides which modes are shown (offeredModes),
 * which can run (runnableModes) and when the formatted box appears. selectMode keeps the three
 * buttons exclusive, resets the formatted flag in the shared state and enables Next for the chosen
 * mode. onNext asks the page registry for the page that nextPageForMode names.
 */
#include "ui/parce_mode_ntfs_dlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <tuple>

#include "app/mudlark_state.h"
#include "ui/page_ids.h"
#include "ui/page_registry.h"

namespace mudlark::ui {

ParceModeNtfsDlg::ParceModeNtfsDlg(WizardPage* creator)
    : WizardPage(kRecoveryModePage, creator, QStringLiteral("Select Recovery Mode")) {
    // The creator (volume information or partition page) hands on its chosen entry.
    if (creator && creator->selectedEntry()) volume_ = *creator->selectedEntry();
    fileSystemPrefix_ = mudlark::ui::fileSystemPrefix(volume_.fileSystem);

    addVolumeInfo(volume_);

    auto* group = new QGroupBox(QStringLiteral("Select Recovery Mode:"));
    auto* g = new QVBoxLayout(group);
    standard_ = new QRadioButton(QStringLiteral("Standard"));
    advanced_ = new QRadioButton(QStringLiteral("Advanced"));
    deep_ = new QRadioButton(QStringLiteral("Deep"));
    for (QRadioButton* r : {standard_, advanced_, deep_}) {
        r->setAutoExclusive(false);
        g->addWidget(r);
    }
    auto* maxRow = new QHBoxLayout;
    maxLabel_ = new QLabel(QStringLiteral("Please Enter Max File Systems to Find :"));
    max_ = new QLineEdit;
    max_->setObjectName(QStringLiteral("maxFileSystems"));
    max_->setMaximumWidth(80);
    // Allows up to six digits, and the box may be left empty. The default of 3 is set below.
    max_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), max_));
    maxDefault_ = new QLabel(QStringLiteral("( By  Default  it's  = 3 )"));
    maxRow->addWidget(maxLabel_);
    maxRow->addWidget(max_);
    maxRow->addWidget(maxDefault_);
    maxRow->addStretch(1);
    g->addLayout(maxRow);
    formatted_ = new QCheckBox(QStringLiteral("Is Drive Formated..?"));
    g->addWidget(formatted_);
    body()->addWidget(group);
    body()->addStretch(1);

    connect(standard_, &QRadioButton::clicked, this, &ParceModeNtfsDlg::onStandard);
    connect(advanced_, &QRadioButton::clicked, this, &ParceModeNtfsDlg::onAdvanced);
    connect(deep_, &QRadioButton::clicked, this, &ParceModeNtfsDlg::onDeep);
    connect(formatted_, &QCheckBox::clicked, this, &ParceModeNtfsDlg::onDriveFormatted);

    max_->setText(QStringLiteral("3"));
    // This runs before runnable_ is filled below, so Next is set again at the end from
    // runnable_.standard.
    onStandard();
    OfferedModes offered = offeredModes(volume_.fileSystem);
    advanced_->setVisible(offered.advanced);
    deep_->setVisible(offered.deep);
    // A file system no reader reads keeps its modes on show, disabled and saying why.
    runnable_ = runnableModes(volume_.fileSystem);
    // Standard counts as always shown. A tooltip appears only on a shown mode that cannot run.
    for (auto [button, shown, ok] : {std::tuple{standard_, true, runnable_.standard},
                                     std::tuple{advanced_, offered.advanced, runnable_.advanced},
                                     std::tuple{deep_, offered.deep, runnable_.deep}}) {
        button->setEnabled(ok);
        button->setToolTip(shown && !ok ? QString::fromLatin1(kNoReaderTip) : QString());
    }
    nextButton()->setEnabled(runnable_.standard);
    statusLabel()->setText(QStringLiteral("Select the recovery mode and click Next."));
}

// Returns the raw text, which may be empty; it is not turned into a number here.
QString ParceModeNtfsDlg::maxFileSystemsText() const {
    return max_->text();
}

void ParceModeNtfsDlg::selectMode(int mode) {
    // Every mode click starts from "not formatted".
    sharedState().isDriveFormatted = false;
    formatted_->setChecked(false);
    recoveryMode_ = mode;
    standard_->setChecked(mode == kStandardMode);
    advanced_->setChecked(mode == kAdvancedMode);
    deep_->setChecked(mode == kDeepMode);
    // The maximum-count row belongs to Advanced and is hidden for the other modes.
    bool advanced = mode == kAdvancedMode;
    maxLabel_->setVisible(advanced);
    max_->setVisible(advanced);
    maxDefault_->setVisible(advanced);
    // Whether the formatted box appears depends on both the file system and the mode.
    formatted_->setVisible(formattedBoxShown(volume_.fileSystem, mode));
    nextButton()->setEnabled(mode == kStandardMode   ? runnable_.standard
                             : mode == kAdvancedMode ? runnable_.advanced
                                                     : runnable_.deep);
}

void ParceModeNtfsDlg::onStandard() {
    selectMode(kStandardMode);
}
void ParceModeNtfsDlg::onAdvanced() {
    selectMode(kAdvancedMode);
}
void ParceModeNtfsDlg::onDeep() {
    selectMode(kDeepMode);
}
// The shared flag follows the box. selectMode clears both on each mode click.
void ParceModeNtfsDlg::onDriveFormatted() {
    sharedState().isDriveFormatted = formatted_->isChecked();
}

void ParceModeNtfsDlg::onNext() {
    // createPage returns null for a number with no registered page, and showNextPage then stays on
    // this page.
    showNextPage(createPage(nextPageForMode(recoveryMode_), *this));
}

}  // namespace mudlark::ui
