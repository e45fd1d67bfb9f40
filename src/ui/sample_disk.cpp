/*
 * Unpacks the built-in compressed sample disk into a folder and can install signal handlers that
 * delete it if the process is killed. unpackSampleDisk copies the resource out and runs xz on it.
 * removeSampleDiskOnSignal stores the file paths in fixed buffers before installing handlers, so
 * that the handler only calls unlink and rmdir. clearSampleDiskSignalCleanup restores the default
 * actions and empties the paths.
 */
#include "ui/sample_disk.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstring>

// The resources live in the wizard's static library; this makes sure they are linked in.
static void initMudlarkResources() {
    Q_INIT_RESOURCE(mudlark);
}

namespace mudlark::ui {
namespace {

// Paths made before the handler is installed, so that it only calls unlink and rmdir.
char gImage[4096];
char gPacked[4096];
char gFolder[4096];
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The handler removes what it can, restores the default action and raises the same signal again,
// so the process still ends the way that signal would end it.
void cleanupAndDie(int sig) {
    if (gImage[0]) ::unlink(gImage);
    if (gPacked[0]) ::unlink(gPacked);
    if (gFolder[0]) ::rmdir(gFolder);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool copyPath(char* dst, const QByteArray& src) {
    // The path must leave room for the terminator within 4096 bytes. If any path is too long, no
    // handlers are installed.
    if (std::size_t(src.size()) >= 4096) return false;
    std::memcpy(dst, src.constData(), std::size_t(src.size()));
    dst[src.size()] = 0;
    return true;
}

}  // namespace

void removeSampleDiskOnSignal(const QString& folder) {
    const QDir dir(folder);
    if (!copyPath(gImage, QFile::encodeName(dir.filePath(QStringLiteral("sample-disk.img")))) ||
        !copyPath(gPacked, QFile::encodeName(dir.filePath(QStringLiteral("sample-disk.img.xz")))) ||
        !copyPath(gFolder, QFile::encodeName(folder)))
        return;
    struct sigaction sa {};
    sa.sa_handler = cleanupAndDie;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

void clearSampleDiskSignalCleanup() {
    for (int sig : kSignals) ::signal(sig, SIG_DFL);
    gImage[0] = gPacked[0] = gFolder[0] = 0;
}

QString unpackSampleDisk(const QString& folder) {
    initMudlarkResources();
    QFile packed(QStringLiteral(":/mudlark/sample-disk.img.xz"));
    if (!packed.open(QIODevice::ReadOnly)) return {};
    QDir dir(folder);
    QString xzPath = dir.filePath(QStringLiteral("sample-disk.img.xz"));
    QString imgPath = dir.filePath(QStringLiteral("sample-disk.img"));
    {
        QFile out(xzPath);
        // The write counts as good only when every byte of the resource is written.
        if (!out.open(QIODevice::WriteOnly) || out.write(packed.readAll()) != packed.size())
            return {};
    }
    QProcess xz;
    xz.setStandardOutputFile(imgPath);
    // xz decompresses to standard output, which is sent to the image file. The process is given up
    // to 60 seconds.
    xz.start(QStringLiteral("xz"), {QStringLiteral("-dc"), xzPath});
    bool ok =
        xz.waitForFinished(60000) && xz.exitStatus() == QProcess::NormalExit && xz.exitCode() == 0;
    // The compressed copy is removed whatever the outcome. On failure the partial image goes too,
    // and an empty string is returned.
    QFile::remove(xzPath);
    if (!ok) {
        QFile::remove(imgPath);
        return {};
    }
    return imgPath;
}

}  // namespace mudlark::ui
