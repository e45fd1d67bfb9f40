// The desktop's small file-type icons: an icon index for a file name (only its extension
// matters; the file need not exist) and for folders, with the icons kept in one list that
// the result tree and list share.
#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

namespace mudlark::ui {

class CUseShGetFileInfo {
  public:
    CUseShGetFileInfo();
    // Every icon handed out so far, by index.
    const QList<QIcon>& systemImageList() const { return icons_; }
    int fileIconIndex(const QString& name, bool small = true);
    int folderIconIndex();
    QIcon icon(int index) const;

  private:
    int indexFor(const QString& key, const QIcon& icon);
    QHash<QString, int> byKey_;
    QList<QIcon> icons_;
};

// One shared instance for the process (created on first use, on the user-interface thread).
CUseShGetFileInfo& shellIcons();

}  // namespace mudlark::ui
