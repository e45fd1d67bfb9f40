/*
 * Keeps the map from page number to factory. A number registered twice keeps the later factory.
 */
#include "ui/page_registry.h"

#include <QtGlobal>
#include <map>

namespace mudlark::ui {
namespace {
// The map is built on first use, so PageRegistrar objects in other files can register during
// static initialisation in any order.
std::map<int, PageFactory>& registry() {
    static std::map<int, PageFactory> r;
    return r;
}
}  // namespace

void registerPage(int pageId, PageFactory factory) {
    registry()[pageId] = std::move(factory);
}

std::unique_ptr<WizardPage> createPage(int pageId, WizardPage& creator) {
    auto it = registry().find(pageId);
    Q_ASSERT_X(it != registry().end(), "createPage", "no page registered for this number");
    if (it == registry().end()) return nullptr;
    return it->second(creator);
}

}  // namespace mudlark::ui
