/*
 * Builds a modal about dialog: icon and title, a notice that the disk is only read, a row of three
 * buttons that each open a link through openUrl, and an Ok button that accepts. showAbout shows it
 * without blocking and lets it delete itself when closed.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ui_hooks.h"

namespace mudlark::ui {

CBrindleAboutDlg::CBrindleAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("About Mudlark"));
    setModal(true);
    // The layout is installed on the dialog, and widgets added to it are reparented to the dialog,
    // which then owns and deletes them.
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(QIcon(QStringLiteral(":/mudlark/mudlark.png")).pixmap(48, 48));
    top->addWidget(icon);
    auto* title =
        new QLabel(QStringLiteral("<b>Mudlark</b> Version 1.0<br>"
                                  "Read-only recovery of lost and deleted files."));
    title->setObjectName(QStringLiteral("aboutTitle"));
    // Stretch 1 gives the title all spare width beside the icon.
    top->addWidget(title, 1);
    layout->addLayout(top);
    auto* notice = new QLabel(QStringLiteral(
        "Mudlark only ever reads the disk it recovers from. Save recovered files to another "
        "disk."));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* links = new QHBoxLayout;
    struct Link {
        const char* text;
        const char* tip;
        QString url;
    };
    for (const Link& l : {Link{"Web site", "Company website", kProductWebPage},
                          Link{"Support", "Support email address", kSupportMail},
                          Link{"Sales", "Sales email address", kSalesMail}}) {
        auto* b = new QPushButton(QString::fromUtf8(l.text));
        b->setToolTip(QString::fromUtf8(l.tip));
        // Keeps Enter for the Ok button instead of activating a focused link button.
        b->setAutoDefault(false);
        QString url = l.url;
        // The url is copied into the lambda; using the dialog as context drops the connection when
        // the dialog is destroyed.
        connect(b, &QPushButton::clicked, this, [url] { openUrl(url); });
        links->addWidget(b);
    }
    layout->addLayout(links);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
}

CBrindleAboutDlg* CBrindleAboutDlg::showAbout(QWidget* parent) {
    auto* dlg = new CBrindleAboutDlg(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; the returned pointer is deleted once the dialog is closed.
    dlg->open();
    return dlg;
}

}  // namespace mudlark::ui
