/*
 * A check-box list. CCheckHeadCtrl draws a check-box icon into the first column's header and
 * reports clicks on the box. CCheckListCtrl installs that header, flips every row when the box is
 * clicked, and keeps the box image in step with the rows. A box click reaches toggleAll either
 * through sectionClicked/headerClicked or, when sorting, through boxAreaClicked. toggleAll sets
 * all rows with settingAll_ raised, then emits checkBoxClicked. A single row change instead goes
 * to rowChanged, which recounts the rows.
 */
#include "ui/check_list_ctrl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace mudlark::ui {
namespace {
// Draws the current style's check-box primitive onto a transparent 16×16 pixmap, so the header box
// matches the row boxes.
QIcon boxIcon(QWidget* w, bool checked) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QStyleOptionButton opt;
    opt.initFrom(w);
    opt.rect = QRect(0, 0, 16, 16);
    opt.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    w->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, w);
    return QIcon(pm);
}
}  // namespace

CCheckHeadCtrl::CCheckHeadCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setObjectName(QStringLiteral("checkHeader"));
}

bool CCheckHeadCtrl::inBox(const QPoint& p) const {
    // The box area is the first 24 pixels of section 0, measured from its current left edge in the
    // viewport.
    return logicalIndexAt(p) == 0 && p.x() - sectionViewportPosition(0) < 24;
}

void CCheckHeadCtrl::mousePressEvent(QMouseEvent* event) {
    // Swallowing the press keeps the base header from starting a sort for a click on the box.
    if (boxOnly_ && event->button() == Qt::LeftButton && inBox(event->position().toPoint())) {
        pressInBox_ = true;
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void CCheckHeadCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (pressInBox_) {
        pressInBox_ = false;
        event->accept();
        // Dragging off the box before release cancels the toggle.
        if (inBox(event->position().toPoint())) emit boxAreaClicked();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void CCheckHeadCtrl::setImage(int image) {
    image_ = image;
    // The icon is stored as the header's decoration in the model; with no model only image_
    // changes.
    if (model())
        model()->setHeaderData(0, Qt::Horizontal, boxIcon(this, image == 2), Qt::DecorationRole);
}

CCheckListCtrl::CCheckListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(this, &QTreeWidget::itemChanged, this, &CCheckListCtrl::rowChanged);
}

bool CCheckListCtrl::initCheckHeader() {
    // A second call returns without making another header.
    if (headerReady_) return true;
    header_ = new CCheckHeadCtrl(this);
    setHeader(header_);
    header_->setSectionsClickable(true);
    connect(header_, &QHeaderView::sectionClicked, this, &CCheckListCtrl::headerClicked);
    connect(header_, &CCheckHeadCtrl::boxAreaClicked, this, &CCheckListCtrl::toggleAll);
    header_->setImage(1);
    headerReady_ = true;
    return true;
}

QTreeWidgetItem* CCheckListCtrl::addRow(const QStringList& cells, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(cells);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    if (!icon.isNull()) item->setIcon(0, icon);
    addTopLevelItem(item);
    return item;
}

bool CCheckListCtrl::rowChecked(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

void CCheckListCtrl::setRowChecked(int row, bool checked) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void CCheckListCtrl::setSortable(bool on) {
    // Rows keep the order they were added in until a header is clicked; from then on the
    // view keeps them sorted (new rows too) and further clicks turn the order round.
    sortable_ = on;
    // Sorting stays off until the first header click, so rows keep their insertion order.
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    if (header_) header_->setBoxOnly(on);
}

void CCheckListCtrl::headerClicked(int section) {
    // The first click on any section only turns on ascending sorting; it does not toggle the rows,
    // even on column 0.
    if (sortable_ && !isSortingEnabled()) {
        header()->setSortIndicator(section, Qt::AscendingOrder);
        setSortingEnabled(true);
        return;
    }
    // In box-only mode a column-0 click sorts; the rows toggle only through boxAreaClicked.
    if (section != 0 || !headerReady_ || header_->boxOnly()) return;
    toggleAll();
}

void CCheckListCtrl::toggleAll() {
    if (!headerReady_) return;
    // Flips 1↔2: from an unticked box, every row becomes checked.
    header_->setImage(header_->image() == 1 ? 2 : 1);
    bool all = header_->image() == 2;
    // While raised, rowChanged skips its recount, so n rows do not trigger n full scans.
    settingAll_ = true;
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setCheckState(0, all ? Qt::Checked : Qt::Unchecked);
    settingAll_ = false;
    emit header_->checkBoxClicked(all);
}

void CCheckListCtrl::rowChanged(QTreeWidgetItem*, int column) {
    if (!headerReady_ || settingAll_ || column != 0) return;
    // The header box is ticked exactly when no row is unchecked.
    bool anyUnchecked = false;
    // Stops at the first unchecked row; the image becomes ticked only after all rows pass.
    for (int i = 0; i < topLevelItemCount() && !anyUnchecked; ++i)
        anyUnchecked = topLevelItem(i)->checkState(0) != Qt::Checked;
    header_->setImage(anyUnchecked ? 1 : 2);
}

}  // namespace mudlark::ui
