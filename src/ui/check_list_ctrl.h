// The file list: a report list whose rows have check boxes and whose first column header
// carries a box that checks or unchecks every row and shows whether all rows are checked.
#pragma once

#include <QHeaderView>
#include <QTreeWidget>

namespace mudlark::ui {

class CCheckHeadCtrl : public QHeaderView {
    Q_OBJECT
  public:
    explicit CCheckHeadCtrl(QWidget* parent = nullptr);
    // Header image of the first column: 1 unchecked box, 2 ticked box.
    int image() const { return image_; }
    void setImage(int image);
    // With a sortable list only a click on the box itself (not on the rest of the first
    // column's header, which sorts) toggles the rows.
    void setBoxOnly(bool on) { boxOnly_ = on; }
    bool boxOnly() const { return boxOnly_; }

  signals:
    void checkBoxClicked(bool checked);
    void boxAreaClicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool inBox(const QPoint& p) const;
    int image_ = 1;
    bool boxOnly_ = false;
    bool pressInBox_ = false;
};

class CCheckListCtrl : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CCheckListCtrl(QWidget* parent = nullptr);

    // Puts the check box into the first column's header; once.
    bool initCheckHeader();
    bool headerReady() const { return headerReady_; }
    CCheckHeadCtrl* checkHeader() const { return header_; }

    // Appends a row with check box unchecked.
    QTreeWidgetItem* addRow(const QStringList& cells, const QIcon& icon = {});
    bool rowChecked(int row) const;
    void setRowChecked(int row, bool checked);
    // Columns sort by a click on their header; rows keep their order until the first click.
    void setSortable(bool on);
    // True while the header box sets every row.
    bool settingAll() const { return settingAll_; }

  private:
    void headerClicked(int section);
    void toggleAll();
    void rowChanged(QTreeWidgetItem* item, int column);

    CCheckHeadCtrl* header_ = nullptr;
    bool headerReady_ = false;
    bool settingAll_ = false;
    bool sortable_ = false;
};

}  // namespace mudlark::ui
