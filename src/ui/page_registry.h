// Pages that other parts of the wizard provide (advanced options, scan, raw recovery) are
// created through this registry by their number. A page class registers itself with one
// static PageRegistrar in its own file; the pages that ask for it only know the number.
#pragma once

#include <functional>
#include <memory>

#include "ui/wizard_page.h"

namespace mudlark::ui {

using PageFactory = std::function<std::unique_ptr<WizardPage>(WizardPage& creator)>;

void registerPage(int pageId, PageFactory factory);
// The registered page. Every number asked for has its registrar (the programs and the wizard
// tests link mudlark_ui whole so that none is dropped); one without is a programming error:
// debug builds stop on it, others get null and WizardPage::showNextPage stays where it is.
std::unique_ptr<WizardPage> createPage(int pageId, WizardPage& creator);

struct PageRegistrar {
    PageRegistrar(int pageId, PageFactory factory) { registerPage(pageId, std::move(factory)); }
};

}  // namespace mudlark::ui
