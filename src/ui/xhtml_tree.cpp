/*
 * Implements a tree widget whose check marks live in a CheckTreeState addressed by integer ids:
 * each item keeps its id in a private data role, and items_ maps ids back to items. A user toggle
 * is intercepted by CheckItem and turned into state_.setCheck, and every state change reaches the
 * screen through refreshChanged, which rewrites only the ids the state reports as changed. Label
 * geometry is computed from the style so that clicks on a label and tooltips for cut-off names can
 * be detected.
 */
#include "ui/xhtml_tree.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace mudlark::ui {
namespace {

// Data role holding the item's CheckTreeState id.
constexpr int kIdRole = Qt::UserRole + 0x7100;

// An item that hands the user's check-box toggles to its tree instead of flipping itself.
class CheckItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // A click or Space on the box reaches setData with CheckStateRole; returning without storing
    // leaves the shown mark unchanged until showState writes the state's value.
    void setData(int column, int role, const QVariant& value) override {
        if (role == Qt::CheckStateRole && column == 0 && !internal) {
            if (auto* t = qobject_cast<CXHtmlTree*>(treeWidget())) t->userToggled(this);
            return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }
    // Set by showState around its own writes so they are stored instead of being treated as user
    // toggles.
    bool internal = false;
};

Qt::CheckState checkStateFor(int image) {
    // Folds the image number into the range 1..4, e.g. 6 becomes 2 and 5 becomes 1; 0 becomes 0
    // and falls to unchecked.
    switch ((image - 1) % 4 + 1) {
        case CheckTreeState::kChecked:
            return Qt::Checked;
        case CheckTreeState::kPartly:
            return Qt::PartiallyChecked;
        default:
            return Qt::Unchecked;
    }
}

}  // namespace

CXHtmlTree::CXHtmlTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    // The tree starts with the same defaults it gets after a page resets it.
    initialize();
}

CXHtmlTree::~CXHtmlTree() = default;

CXHtmlTree& CXHtmlTree::initialize() {
    deleteAllItems();
    state_.checkBoxes = true;
    state_.smartCheck = false;
    state_.readOnly = false;
    selectOnCheck_ = true;
    toolTips_ = true;
    showImages_ = true;
    return *this;
}

void CXHtmlTree::setCheckBoxes(bool on) {
    state_.checkBoxes = on;
    // Rewrites every live item's box; null slots left by deleted ids are skipped.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]) showState(items_[i], CheckTreeState::Id(i));
}

CheckTreeState::Id CXHtmlTree::idOf(QTreeWidgetItem* item) const {
    if (!item) return CheckTreeState::kNone;
    QVariant v = item->data(0, kIdRole);
    // An item without the id role, such as one not made by insertItem, gives kNone.
    return v.isValid() ? v.toInt() : CheckTreeState::kNone;
}

QTreeWidgetItem* CXHtmlTree::itemOf(CheckTreeState::Id id) const {
    // A negative, out-of-range or deleted id gives null.
    return id >= 0 && std::size_t(id) < items_.size() ? items_[std::size_t(id)] : nullptr;
}

void CXHtmlTree::showState(QTreeWidgetItem* item, CheckTreeState::Id id) {
    // Relies on every item with an id being a CheckItem made by insertItem.
    auto* ci = static_cast<CheckItem*>(item);
    ci->internal = true;
    if (state_.checkBoxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(0, Qt::CheckStateRole, checkStateFor(state_.stateImage(id)));
    } else {
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setData(0, Qt::CheckStateRole, QVariant());
    }
    if (!state_.enabled(id)) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    ci->internal = false;
}

void CXHtmlTree::refreshChanged() {
    // Only ids the state marks as changed are rewritten; clearing afterwards makes the next call
    // see only newer changes.
    for (CheckTreeState::Id id : state_.changed())
        if (QTreeWidgetItem* item = itemOf(id); item && state_.valid(id)) showState(item, id);
    state_.clearChanged();
}

QTreeWidgetItem* CXHtmlTree::insertItem(const QString& text, const QIcon& icon,
                                        QTreeWidgetItem* parent) {
    CheckTreeState::Id parentId = idOf(parent);
    // A parent that carries no id is refused and null is returned.
    if (parent && parentId == CheckTreeState::kNone) return nullptr;
    CheckTreeState::Id id = state_.insertItem(parentId);
    if (id == CheckTreeState::kNone) return nullptr;
    auto* item = new CheckItem(QStringList{text});
    if (showImages_ && !icon.isNull()) item->setIcon(0, icon);
    item->setData(0, kIdRole, id);
    // Grows items_ with nulls so that index always equals id.
    if (std::size_t(id) >= items_.size()) items_.resize(std::size_t(id) + 1, nullptr);
    items_[std::size_t(id)] = item;
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    // Shows the new item's box along with any other id the state now reports as changed.
    refreshChanged();
    return item;
}

void CXHtmlTree::deleteItem(QTreeWidgetItem* item) {
    CheckTreeState::Id id = idOf(item);
    if (id == CheckTreeState::kNone) return;
    // Forget the ids of the item and everything below it, then let the state drop them.
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        CheckTreeState::Id i = idOf(it);
        if (i != CheckTreeState::kNone && std::size_t(i) < items_.size())
            items_[std::size_t(i)] = nullptr;
        for (int c = 0; c < it->childCount(); ++c) stack.push_back(it->child(c));
    }
    state_.deleteItem(id);
    delete item;
    refreshChanged();
}

void CXHtmlTree::deleteAllItems() {
    // clear() frees the items, so items_ must be emptied with them.
    clear();
    items_.clear();
    state_.deleteAllItems();
}

bool CXHtmlTree::setCheck(QTreeWidgetItem* item, bool value) {
    CheckTreeState::Id id = idOf(item);
    // The state decides; the refresh runs either way so the boxes match the state.
    bool accepted = state_.setCheck(id, value);
    refreshChanged();
    if (accepted) emit checkboxClicked(item, value);
    return accepted;
}

void CXHtmlTree::userToggled(QTreeWidgetItem* item) {
    CheckTreeState::Id id = idOf(item);
    if (state_.readOnly || !state_.valid(id)) {
        refreshChanged();
        return;
    }
    // The new value comes from the state's flag, not from the widget's box.
    bool value = !state_.checkedFlag(id);
    setCheck(item, value);
    if (selectOnCheck_) setCurrentItem(item);
}

bool CXHtmlTree::getCheck(QTreeWidgetItem* item) const {
    return state_.getCheck(idOf(item));
}

int CXHtmlTree::stateImage(QTreeWidgetItem* item) const {
    return state_.stateImage(idOf(item));
}

void CXHtmlTree::expandItem(QTreeWidgetItem* item, ExpandAction action) {
    if (!item || idOf(item) == CheckTreeState::kNone) return;
    bool was = item->isExpanded();
    // Expand gives true, Toggle flips, Collapse and CollapseReset give false.
    bool now = action == Expand ? true : action == Toggle ? !was : false;
    if (action == CollapseReset) {
        while (item->childCount() > 0) deleteItem(item->child(0));
    }
    item->setExpanded(now);
    // Signals only a real change of an item that has children, so a CollapseReset never signals.
    if (now != was && item->childCount() > 0) emit itemExpandedChanged(item, now);
}

QColor CXHtmlTree::setItemTextColour(QTreeWidgetItem* item) {
    // Unknown items give an invalid colour and are left as they are.
    if (idOf(item) == CheckTreeState::kNone) return {};
    QColor old = item->foreground(0).color();
    item->setForeground(0, QColor(255, 0, 0));
    return old;
}

QRect CXHtmlTree::textRect(QTreeWidgetItem* item) const {
    QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem opt;
    // Builds the option the view would draw with, so the style places the text after the check box
    // and icon.
    opt.initFrom(this);
    opt.rect = visualRect(index);
    opt.font = font();
    opt.text = item->text(0);
    opt.features = QStyleOptionViewItem::HasDisplay;
    if (state_.checkBoxes) opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    if (!item->icon(0).isNull()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.icon = item->icon(0);
        opt.decorationSize = iconSize().isValid() ? iconSize() : QSize(16, 16);
    }
    QRect r = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
    // The label as drawn: as wide as its text, from where the text starts.
    r.setWidth(fontMetrics().horizontalAdvance(item->text(0)) + 6);
    return r;
}

QString CXHtmlTree::toolTipFor(QTreeWidgetItem* item) const {
    if (!toolTips_ || !item) return {};
    // A tooltip appears only when the label's right edge passes the viewport width less 3 pixels.
    if (textRect(item).right() <= viewport()->width() - 3) return {};
    return item->text(0).left(78);
}

void CXHtmlTree::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The hit test uses the tree as it stands before the base handler reacts to the press.
    bool onLabel = item && event->button() == Qt::LeftButton &&
                   textRect(item).contains(event->position().toPoint());
    QTreeWidget::mousePressEvent(event);
    // Emitted after the base handler, so selection changes are already done when slots run.
    if (onLabel) emit labelClicked(item);
}

bool CXHtmlTree::viewportEvent(QEvent* event) {
    // Handling every tooltip event here and returning true keeps the default item tooltip from
    // showing.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = itemAt(help->pos());
        QString tip = toolTipFor(item);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

}  // namespace mudlark::ui
