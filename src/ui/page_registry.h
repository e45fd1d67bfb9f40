// Pages that later parts of the wizard provide (advanced options, scan, raw recovery) are
// created through this registry by their number. A page class registers itself with one
// static PageRegistrar in its own file; until one does, a placeholder page stands in and
// says that the page is not built yet, so the chain always ends cleanly.
#pragma once

#include <functional>
#include <memory>

#include "ui/wizard_page.h"

namespace mudlark::ui {

using PageFactory = std::function<std::unique_ptr<WizardPage>(WizardPage& creator)>;

void registerPage(int pageId, PageFactory factory);
bool hasRegisteredPage(int pageId);
// The registered page, or the placeholder.
std::unique_ptr<WizardPage> createPage(int pageId, WizardPage& creator);

struct PageRegistrar {
    PageRegistrar(int pageId, PageFactory factory) { registerPage(pageId, std::move(factory)); }
};

// Stands in for a page that is not built yet ("VOLUME-SCAN", ...).
class PlaceholderPage : public WizardPage {
    Q_OBJECT
  public:
    PlaceholderPage(int pageId, WizardPage* creator, const QString& name);
};

}  // namespace mudlark::ui
