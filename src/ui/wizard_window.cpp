#include "ui/wizard_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>

#include "ui/ui_hooks.h"
#include "ui/wizard_page.h"

namespace mudlark::ui {

WizardWindow::WizardWindow(QWidget* parent) : QMainWindow(parent), stack_(new QStackedWidget) {
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/mudlark/mudlark.png")));
    setCentralWidget(stack_);
    // Room for the widest page (its lists and buttons) at the usual font size.
    resize(800, 540);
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
            // The pages' hidden default button.
            if (WizardPage* p = currentPage()) p->exitButton()->click();
            return;
        default:
            QMainWindow::keyPressEvent(event);
    }
}

}  // namespace mudlark::ui
