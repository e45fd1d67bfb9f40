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

  signals:
    void checkBoxClicked(bool checked);

  private:
    int image_ = 1;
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

  private:
    void headerClicked(int section);
    void rowChanged(QTreeWidgetItem* item, int column);

    CCheckHeadCtrl* header_ = nullptr;
    bool headerReady_ = false;
    bool settingAll_ = false;
};

}  // namespace mudlark::ui
