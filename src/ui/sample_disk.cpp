#include "ui/sample_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

// The resources live in the wizard's static library; this makes sure they are linked in.
static void initMudlarkResources() {
    Q_INIT_RESOURCE(mudlark);
}

namespace mudlark::ui {

QString unpackSampleDisk(const QString& folder) {
    initMudlarkResources();
    QFile packed(QStringLiteral(":/mudlark/sample-disk.img.xz"));
    if (!packed.open(QIODevice::ReadOnly)) return {};
    QDir dir(folder);
    QString xzPath = dir.filePath(QStringLiteral("sample-disk.img.xz"));
    QString imgPath = dir.filePath(QStringLiteral("sample-disk.img"));
    {
        QFile out(xzPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(packed.readAll()) != packed.size())
            return {};
    }
    QProcess xz;
    xz.setStandardOutputFile(imgPath);
    xz.start(QStringLiteral("xz"), {QStringLiteral("-dc"), xzPath});
    bool ok =
        xz.waitForFinished(60000) && xz.exitStatus() == QProcess::NormalExit && xz.exitCode() == 0;
    QFile::remove(xzPath);
    if (!ok) {
        QFile::remove(imgPath);
        return {};
    }
    return imgPath;
}

}  // namespace mudlark::ui
