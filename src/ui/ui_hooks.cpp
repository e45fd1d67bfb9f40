/*
 * Keeps each replaceable hook in a function-local static that stays empty until a setter fills it;
 * while it is empty the real dialog or desktop call is used. The message handler decides on each
 * call whether to show the box at once or queue it to the application's thread.
 */
#include "ui/ui_hooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include "base/message.h"

namespace mudlark::ui {
namespace {
// Created on first use; while empty, askYesNo shows the real question box.
AskHandler& askSlot() {
    static AskHandler h;
    return h;
}
UrlHandler& urlSlot() {
    static UrlHandler h;
    return h;
}

void showBox(const QString& text, MessageIcon icon) {
    // Parented to the active window, which may be null; exec blocks until the user closes the box.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(kCaption);
    box.setText(text);
    // Any icon value other than the three named ones shows the Information icon.
    box.setIcon(icon == MessageIcon::Warning    ? QMessageBox::Warning
                : icon == MessageIcon::Question ? QMessageBox::Question
                : icon == MessageIcon::None     ? QMessageBox::NoIcon
                                                : QMessageBox::Information);
    box.exec();
}
}  // namespace

void installMessageBoxHandler() {
    setMessageHandler([](const std::string& text, MessageIcon icon) {
        QString t = QString::fromStdString(text);
        auto* app = QCoreApplication::instance();
        // With no application object no box can be shown, so the message is dropped.
        if (!app) return;
        // A worker's message is shown by the user-interface thread without holding the
        // worker: the user-interface thread may itself be waiting for that worker to end.
        if (QThread::currentThread() == app->thread())
            showBox(t, icon);
        else
            QMetaObject::invokeMethod(
                app, [t, icon] { showBox(t, icon); }, Qt::QueuedConnection);
    });
}

bool askYesNo(QWidget* parent, const QString& text) {
    if (askSlot()) return askSlot()(parent, text);
    // No is the default button, so Enter answers No.
    return QMessageBox::question(parent, kCaption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

AskHandler setAskHandler(AskHandler handler) {
    // Returns the replaced handler so the caller can put it back; an empty handler restores the
    // real box.
    AskHandler old = std::move(askSlot());
    askSlot() = std::move(handler);
    return old;
}

void openUrl(const QString& url) {
    // A set handler takes the address instead of the desktop.
    if (urlSlot()) {
        urlSlot()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

UrlHandler setUrlHandler(UrlHandler handler) {
    UrlHandler old = std::move(urlSlot());
    urlSlot() = std::move(handler);
    return old;
}

}  // namespace mudlark::ui
