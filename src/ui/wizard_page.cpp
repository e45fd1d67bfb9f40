/*
 * Builds the frame every wizard page shares: a title banner, a body layout that subclasses fill
 * through body(), a status row with a hidden progress bar, and a button row with Help, Back, Next
 * and a hidden exit button. Back and exit each call releaseBeforeLeaving first and then hand
 * control to the enclosing WizardWindow, which wizard() finds by walking up the parent widgets. A
 * page moves forward by passing a newly built page to showNextPage, which pushes it onto that
 * window.
 */
#include "ui/wizard_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/about_dialog.h"
#include "ui/ui_hooks.h"
#include "ui/wizard_window.h"

namespace mudlark::ui {

WizardPage::WizardPage(int pageId, WizardPage* creator, const QString& title)
    : pageId_(pageId), creator_(creator), title_(title) {
    // Names each page after its id, e.g. id 130 gives "page130".
    setObjectName(QStringLiteral("page%1").arg(pageId));
    auto* outer = new QVBoxLayout(this);
    // Only the bottom has a margin, so the banner reaches the window's top and side edges.
    outer->setContentsMargins(0, 0, 0, 8);

    // Banner across the top.
    auto* banner = new QLabel;
    banner->setObjectName(QStringLiteral("banner"));
    // The title is HTML-escaped, so a character such as '<' in it is shown as text rather than
    // read as markup.
    banner->setText(QStringLiteral("<span style='font-size:15pt;font-weight:600'>Mudlark</span>"
                                   "&nbsp;&nbsp;<span style='font-size:11pt'>%1</span>")
                        .arg(title.toHtmlEscaped()));
    banner->setMinimumHeight(56);
    banner->setContentsMargins(16, 0, 16, 0);
    banner->setStyleSheet(QStringLiteral(
        "QLabel#banner { color: white; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 #3b5a40, stop:1 #7a9a6b); }"));
    outer->addWidget(banner);

    auto* bodyFrame = new QWidget;
    body_ = new QVBoxLayout(bodyFrame);
    body_->setContentsMargins(16, 8, 16, 0);
    // Stretch 1 gives the body all spare height; the status and button rows keep their natural
    // height.
    outer->addWidget(bodyFrame, 1);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(16, 0, 16, 0);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    // The bar counts in thousandths: a value of 500 shows it half full.
    progress_->setRange(0, 1000);
    progress_->setVisible(false);
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(progress_, 1);
    outer->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 4, 16, 0);
    help_ = new QToolButton;
    help_->setObjectName(QStringLiteral("help"));
    help_->setText(QStringLiteral("Help"));
    // InstantPopup opens the menu on a plain click instead of needing a press-and-hold.
    help_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(help_);
    menu->addAction(QStringLiteral("Help"), this, [] { openUrl(kProductManual); });
    menu->addAction(QStringLiteral("About"), this, [this] { CBrindleAboutDlg::showAbout(this); });
    menu->addAction(QStringLiteral("Software Webpage"), this, [] { openUrl(kProductWebPage); });
    help_->setMenu(menu);
    back_ = new QPushButton(QStringLiteral("< Back"));
    back_->setObjectName(QStringLiteral("back"));
    // Without auto-default, focusing these buttons never makes them react to Enter; the window's
    // keyPressEvent handles Enter instead.
    back_->setAutoDefault(false);
    next_ = new QPushButton(QStringLiteral("Next >"));
    next_->setObjectName(QStringLiteral("next"));
    next_->setAutoDefault(false);
    exit_ = new QPushButton(QStringLiteral("OK"));
    exit_->setObjectName(QStringLiteral("exit"));
    exit_->setVisible(false);
    buttons->addWidget(help_);
    buttons->addStretch(1);
    buttons->addWidget(exit_);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    outer->addLayout(buttons);

    // Only a page with a creator has anywhere to go back to.
    back_->setVisible(creator != nullptr);
    connect(next_, &QPushButton::clicked, this, &WizardPage::onNext);
    connect(back_, &QPushButton::clicked, this, &WizardPage::onBack);
    connect(exit_, &QPushButton::clicked, this, &WizardPage::onExit);
}

WizardPage::~WizardPage() = default;

int WizardPage::creatorId() const {
    // Gives 0 when there is no creator.
    return creator_ ? creator_->pageId() : 0;
}

bool WizardPage::backAllowed() const {
    // The default reads Back's enabled state, so disabling the button is enough to refuse Back.
    return back_->isEnabled();
}

WizardWindow* WizardPage::wizard() const {
    // The page sits inside the window's stacked widget, not directly under the window, so every
    // ancestor is checked; null while the page has no such ancestor.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* win = qobject_cast<WizardWindow*>(w)) return win;
    return nullptr;
}

void WizardPage::showNextPage(std::unique_ptr<WizardPage> page) {
    if (!page) return;  // createPage found no registrar: stay on this page
    // The window takes ownership; with no window the page is destroyed when `page` goes out of
    // scope.
    if (WizardWindow* w = wizard()) w->pushPage(std::move(page));
}

void WizardPage::addVolumeInfo(const VolumeEntry& volume) {
    // Uses the root path, or the device path when the root path is empty; all three values are
    // escaped.
    auto* info = new QLabel(
        QStringLiteral("Volume: <b>%1</b> &nbsp; File system: <b>%2</b> &nbsp; Size: <b>%3</b>")
            .arg(QString::fromStdString(volume.rootPath.empty() ? volume.devicePath
                                                                : volume.rootPath)
                     .toHtmlEscaped(),
                 QString::fromStdString(volume.fileSystem).toHtmlEscaped(),
                 QString::fromStdString(volume.sizeText).toHtmlEscaped()));
    info->setObjectName(QStringLiteral("volumeInfo"));
    body_->addWidget(info);
}

void WizardPage::onBack() {
    if (!creator_ || !backAllowed()) return;
    // Must run before popPage, which schedules this page's deletion.
    releaseBeforeLeaving();
    if (WizardWindow* w = wizard()) w->popPage();  // destroys this page
}

void WizardPage::onExit() {
    // Releases the page's resources before exitRequested reaches whatever ends the program.
    releaseBeforeLeaving();
    if (WizardWindow* w = wizard()) w->requestExit();
}

}  // namespace mudlark::ui
