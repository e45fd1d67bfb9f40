// The wizard's ways out to the user and the desktop, each replaceable so that tests never
// block on a dialog or open a browser: the engine's showMessage as a message box, the Yes/No
// question, opening an address, and the product's addresses.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace mudlark::ui {

inline const QString kCaption = QStringLiteral("Mudlark v1.0");
inline const QString kProductWebPage = QStringLiteral("https://mudlark.example.org/");
inline const QString kProductManual = QStringLiteral("https://mudlark.example.org/user-guide");
inline const QString kSupportMail = QStringLiteral("mailto:support@mudlark.example.org");
inline const QString kSalesMail = QStringLiteral("mailto:sales@mudlark.example.org");

// Routes the engine's showMessage to a QMessageBox with the product caption (from any
// thread: a worker's message is shown by the user-interface thread; the worker goes on).
void installMessageBoxHandler();

// A question with Yes and No; true for Yes.
using AskHandler = std::function<bool(QWidget* parent, const QString& text)>;
bool askYesNo(QWidget* parent, const QString& text);
AskHandler setAskHandler(AskHandler handler);  // empty: the real message box

using UrlHandler = std::function<void(const QString& url)>;
void openUrl(const QString& url);
UrlHandler setUrlHandler(UrlHandler handler);  // empty: QDesktopServices

}  // namespace mudlark::ui
