#include "ui/page_registry.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "ui/page_ids.h"

namespace mudlark::ui {
namespace {
std::map<int, PageFactory>& registry() {
    static std::map<int, PageFactory> r;
    return r;
}

QString pageName(int id) {
    switch (id) {
        case kScanPage:
            return QStringLiteral("VOLUME-SCAN");
        case kAdvancedOptionsPage:
            return QStringLiteral("ADVANCE OPTIONS");
        case kRawRecoveryPage:
            return QStringLiteral("RAW RECOVERY");
        default:
            return QStringLiteral("PAGE %1").arg(id);
    }
}
}  // namespace

void registerPage(int pageId, PageFactory factory) {
    registry()[pageId] = std::move(factory);
}

bool hasRegisteredPage(int pageId) {
    return registry().count(pageId) != 0;
}

std::unique_ptr<WizardPage> createPage(int pageId, WizardPage& creator) {
    auto it = registry().find(pageId);
    if (it != registry().end()) return it->second(creator);
    return std::make_unique<PlaceholderPage>(pageId, &creator, pageName(pageId));
}

PlaceholderPage::PlaceholderPage(int pageId, WizardPage* creator, const QString& name)
    : WizardPage(pageId, creator, name) {
    auto* text = new QLabel(QStringLiteral("The %1 page is not built yet. Press Back to choose "
                                           "another volume or mode.")
                                .arg(name));
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    body()->addWidget(text, 1);
    nextButton()->setEnabled(false);
}

}  // namespace mudlark::ui
