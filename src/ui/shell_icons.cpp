/*
 * Hands out stable indexes into one growing icon list, one entry per key: the MIME type name found
 * from a file's extension alone, or "inode/directory" for folders. A key seen before gets back its
 * first index, so no type is stored twice.
 */
#include "ui/shell_icons.h"

#include <QFileIconProvider>
#include <QMimeDatabase>

namespace mudlark::ui {

CUseShGetFileInfo::CUseShGetFileInfo() = default;

int CUseShGetFileInfo::indexFor(const QString& key, const QIcon& icon) {
    auto it = byKey_.find(key);
    // i is the position the icon is appended at, so icons_[byKey_[k]] is the icon stored for k.
    if (it != byKey_.end()) return *it;
    int i = int(icons_.size());
    icons_.append(icon);
    byKey_.insert(key, i);
    return i;
}

int CUseShGetFileInfo::fileIconIndex(const QString& name, bool /*small*/) {
    // MatchExtension looks only at the name, so "photo.JPG" needs no file on disk.
    static const QMimeDatabase db;
    QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QString key = mime.isValid() ? mime.name() : QStringLiteral("application/octet-stream");
    auto it = byKey_.find(key);
    // Checked before any icon is built, so a known type costs one lookup.
    if (it != byKey_.end()) return *it;
    QIcon fallback = QFileIconProvider().icon(QFileIconProvider::File);
    // The theme's specific icon, else its generic one, else the plain file icon.
    QIcon icon =
        QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    return indexFor(key, icon);
}

int CUseShGetFileInfo::folderIconIndex() {
    return indexFor(QStringLiteral("inode/directory"),
                    QFileIconProvider().icon(QFileIconProvider::Folder));
}

QIcon CUseShGetFileInfo::icon(int index) const {
    // An unknown index such as -1 gives an empty icon.
    return index >= 0 && index < icons_.size() ? icons_[index] : QIcon();
}

CUseShGetFileInfo& shellIcons() {
    static CUseShGetFileInfo instance;
    return instance;
}

}  // namespace mudlark::ui
