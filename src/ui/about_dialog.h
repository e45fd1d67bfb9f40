// The About box: product title and version, a notice, and three link buttons.
#pragma once

#include <QDialog>

namespace mudlark::ui {

class CBrindleAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CBrindleAboutDlg(QWidget* parent = nullptr);
    // Shows the box modally over `parent` without blocking the caller; it deletes itself
    // when closed.
    static CBrindleAboutDlg* showAbout(QWidget* parent);
};

}  // namespace mudlark::ui
