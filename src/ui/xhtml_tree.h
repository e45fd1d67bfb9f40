// The result tree: a tree whose items have check boxes in three states (unchecked, checked,
// partly checked) with, under smartCheck, marks spreading between a folder and everything
// below it. The marks live in a CheckTreeState; this widget shows them, forwards the user's
// clicks and Space, colours items (red for deleted entries), shows a tooltip for names the
// tree cuts off, and reports clicks on an item's label.
#pragma once

#include <QTreeWidget>
#include <vector>

#include "results/check_tree_state.h"

namespace mudlark::ui {

class CXHtmlTree : public QTreeWidget {
    Q_OBJECT
  public:
    enum ExpandAction { Collapse = 1, CollapseReset = 0x8000, Expand = 2, Toggle = 3 };

    explicit CXHtmlTree(QWidget* parent = nullptr);
    ~CXHtmlTree() override;

    // Resets the tree for use by a page: no items; check boxes, select-on-check, tooltips and
    // images on; smartCheck and readOnly off.
    CXHtmlTree& initialize();

    void setCheckBoxes(bool on);
    void setSmartCheck(bool on) { state_.smartCheck = on; }
    void setReadOnly(bool on) { state_.readOnly = on; }
    void setSelectOnCheck(bool on) { selectOnCheck_ = on; }
    void setToolTips(bool on) { toolTips_ = on; }
    void setShowImages(bool on) { showImages_ = on; }
    bool checkBoxes() const { return state_.checkBoxes; }
    bool smartCheck() const { return state_.smartCheck; }
    bool readOnly() const { return state_.readOnly; }
    bool toolTips() const { return toolTips_; }

    // Appends an item as the last child of `parent` (null: top level).
    QTreeWidgetItem* insertItem(const QString& text, const QIcon& icon = {},
                                QTreeWidgetItem* parent = nullptr);
    void deleteItem(QTreeWidgetItem* item);
    void deleteAllItems();

    bool setCheck(QTreeWidgetItem* item, bool value);
    bool getCheck(QTreeWidgetItem* item) const;
    int stateImage(QTreeWidgetItem* item) const;
    int checkedCount() const { return state_.checkedCount(); }
    void expandItem(QTreeWidgetItem* item, ExpandAction action);
    // Deleted entries are drawn red; returns the previous colour.
    QColor setItemTextColour(QTreeWidgetItem* item);
    QString getItemText(QTreeWidgetItem* item) const { return item ? item->text(0) : QString(); }
    void setItemText(QTreeWidgetItem* item, const QString& text) {
        if (item) item->setText(0, text);
    }

    // The tooltip an item would get: its text (first 78 characters) when the tree cuts it
    // off, else empty.
    QString toolTipFor(QTreeWidgetItem* item) const;

    const CheckTreeState& checkState() const { return state_; }
    CheckTreeState::Id idOf(QTreeWidgetItem* item) const;
    QTreeWidgetItem* itemOf(CheckTreeState::Id id) const;

    // Called by the tree's items when the user toggles a box (click or Space).
    void userToggled(QTreeWidgetItem* item);

  signals:
    void checkboxClicked(QTreeWidgetItem* item, bool value);
    void itemExpandedChanged(QTreeWidgetItem* item, bool expanded);
    void labelClicked(QTreeWidgetItem* item);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void refreshChanged();
    void showState(QTreeWidgetItem* item, CheckTreeState::Id id);
    QRect textRect(QTreeWidgetItem* item) const;

    CheckTreeState state_;
    std::vector<QTreeWidgetItem*> items_;  // by CheckTreeState id
    bool selectOnCheck_ = true;
    bool toolTips_ = true;
    bool showImages_ = true;
    bool updating_ = false;
};

}  // namespace mudlark::ui
