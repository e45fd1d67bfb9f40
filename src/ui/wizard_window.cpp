#include "ui/wizard_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>

#include "ui/ui_hooks.h"
#include "ui/wizard_page.h"

namespace mudlark::ui {

WizardWindow::WizardWindow(QWidget* parent) : QMainWindow(parent), stack_(new QStackedWidget) {
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/mudlark/mudlark.png")));
    setCentralWidget(stack_);
    // Every page's lists (and the scan page's preview) show their columns without scrolling at
    // 1200 x 760; the screen may
    // be smaller. The size the user last left the window at wins.
    QSize size(1200, 760);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    const QSize saved = QSettings().value(QStringLiteral("window/size")).toSize();
    if (saved.isValid() && saved.width() >= 400 && saved.height() >= 300) size = saved;
    resize(size);
}

void WizardWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible() && !isMaximized() && !isFullScreen())
        QSettings().setValue(QStringLiteral("window/size"), event->size());
}

WizardWindow::~WizardWindow() {
    // Later pages point at their creators: destroy from the top down.
    while (!pages_.empty()) {
        WizardPage* p = pages_.back();
        pages_.pop_back();
        stack_->removeWidget(p);
        delete p;
    }
}

void WizardWindow::pushPage(std::unique_ptr<WizardPage> page) {
    WizardPage* p = page.release();
    pages_.push_back(p);
    stack_->addWidget(p);
    stack_->setCurrentWidget(p);
    setWindowTitle(kCaption);
    emit pageChanged(p);
}

bool WizardWindow::popPage() {
    if (pages_.size() < 2) return false;
    WizardPage* top = pages_.back();
    pages_.pop_back();
    stack_->setCurrentWidget(pages_.back());
    stack_->removeWidget(top);
    top->hide();
    // Back is pressed inside the page being destroyed: let its click handler finish first.
    top->deleteLater();
    emit pageChanged(pages_.back());
    return true;
}

WizardPage* WizardWindow::currentPage() const {
    return pages_.empty() ? nullptr : pages_.back();
}

bool WizardWindow::confirmClose() {
    if (exiting_) return true;
    if (!askYesNo(this, QStringLiteral("Do you want to Close Application ?"))) return false;
    openUrl(kProductWebPage);
    if (WizardPage* p = currentPage()) p->releaseBeforeLeaving();
    requestExit();
    return true;
}

void WizardWindow::requestExit() {
    exiting_ = true;
    emit exitRequested();
}

void WizardWindow::closeEvent(QCloseEvent* event) {
    if (confirmClose())
        event->accept();
    else
        event->ignore();
}

void WizardWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            confirmClose();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter confirms the page's choice: it does what Next does where Next can act, and
            // nothing otherwise. It never ends the program (only the close confirmation does).
            if (WizardPage* p = currentPage()) {
                // A push button with the focus is pressed, as Space would.
                auto* focused = qobject_cast<QPushButton*>(focusWidget());
                if (focused && focused->isVisible() && focused->isEnabled() &&
                    p->isAncestorOf(focused)) {
                    focused->click();
                    return;
                }
                QPushButton* next = p->nextButton();
                if (next && next->isVisibleTo(p) && next->isEnabled()) next->click();
            }
            return;
        default:
            QMainWindow::keyPressEvent(event);
    }
}

}  // namespace mudlark::ui
