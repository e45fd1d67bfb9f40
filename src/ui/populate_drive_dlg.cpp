#include "ui/populate_drive_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/page_ids.h"

namespace mudlark::ui {

PopulateDriveDlg::PopulateDriveDlg(WizardPage* creator, PartitionSearchRequest request)
    : WizardPage(kPartitionPage, creator, QStringLiteral("Volumes on the drive")),
      request_(std::move(request)) {
    auto* text = new QLabel(QStringLiteral("The partition search is not built yet."));
    body()->addWidget(text, 1);
    nextButton()->setEnabled(false);
}

}  // namespace mudlark::ui
