// Start-up: the single-instance lock between two real processes, the "Another instance"
// message without a page, and a normal start with the shared state's first values and the
// drive page listing the sample disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTest>
#include <QTreeWidget>

#include "app/instance_lock.h"
#include "app/mudlark_app.h"
#include "gui_support.h"
#include "ui/physical_drive_dialog.h"
#include "ui/sample_disk.h"

using namespace mudlark;
using mudlark::test::UiCapture;

// All tests share one process, the CMudlarkApp made in main and the temporary folder tmp_, so each
// test uses file names of its own inside it (a sample folder per signal, instance.lock).
class StartupTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;

  private slots:
    // Ending by a signal removes the unpacked sample disk and its folder, and the process
    // still ends by that signal.
    void signalRemovesTheSampleDisk_data() {
        // Two rows, so the test below runs once with SIGTERM and once with SIGINT.
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalRemovesTheSampleDisk() {
        QFETCH(int, sig);
        // The folder name carries the signal number so the two rows never share a folder.
        const QString folder = tmp_.filePath(QStringLiteral("sample-%1").arg(sig));
        QVERIFY(QDir().mkpath(folder));
        QFile img(folder + QStringLiteral("/sample-disk.img"));
        QVERIFY(img.open(QIODevice::WriteOnly));
        img.write("x");
        img.close();
        // The cleanup is installed before the fork, so the child inherits it; the test expects the
        // child's handler to remove the folder and then let the signal end the child.
        ui::removeSampleDiskOnSignal(folder);
        pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child reaches _exit(0) only if raise returns without ending it; a normal exit then
        // fails the WIFSIGNALED check below.
        if (child == 0) {
            ::raise(sig);
            ::_exit(0);
        }
        // This clears the cleanup in the parent only; the child keeps the copy it inherited.
        ui::clearSampleDiskSignalCleanup();
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), sig);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Two pipes form a handshake: the child reports on toParent once it holds the lock, then
    // blocks on toChild until the parent has tried a second lock.
    void lockIsHeldAcrossProcesses() {
        std::string path = tmp_.filePath(QStringLiteral("instance.lock")).toStdString();
        int toChild[2], toParent[2];
        QVERIFY(::pipe(toChild) == 0 && ::pipe(toParent) == 0);
        pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The first instance: take the lock, say so, wait to be told to end.
            InstanceLock first(path);
            char c = first.alreadyRunning() ? 'n' : 'y';
            (void)!::write(toParent[1], &c, 1);
            (void)!::read(toChild[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        // This blocking read makes the second lock be tried only after the child has taken the
        // first one.
        QCOMPARE(::read(toParent[0], &c, 1), ssize_t(1));
        QCOMPARE(c, 'y');
        {
            InstanceLock second(path);
            // The inner scope ends this second lock before the child is released, so it is gone by
            // the time the lock named again is made.
            QVERIFY(second.alreadyRunning());
        }
        (void)!::write(toChild[1], "x", 1);
        int status = 0;
        // The child has ended once waitpid returns, so its lock must be free for the next
        // instance.
        QCOMPARE(::waitpid(child, &status, 0), child);
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
        // The first copy has ended: the next one starts normally.
        InstanceLock again(path);
        QVERIFY(!again.alreadyRunning());
    }

    void secondInstanceShowsTheMessageAndNoPage() {
        UiCapture ui;
        auto* app = static_cast<CMudlarkApp*>(qApp);
        app->setUseMessageBoxes(false);
        // With message boxes off, the message lands in UiCapture; passing true must make
        // initInstance fail without creating a window.
        QVERIFY(!app->initInstance(true));
        QCOMPARE(ui.messages,
                 std::vector<std::string>{"Another instance of application is already running"});
        QVERIFY(!app->window());
    }

    void firstInstanceShowsTheDrivePage() {
        UiCapture ui;
        // rootName is set to a different value after the reset, so the check for "ROOT" shows that
        // initInstance sets it itself.
        sharedState().reset();
        sharedState().rootName = "changed";
        auto* app = static_cast<CMudlarkApp*>(qApp);
        app->setUseMessageBoxes(false);
        QVERIFY(app->initInstance(false));
        QVERIFY(app->window());
        QVERIFY(app->window()->isVisible());
        auto* page = qobject_cast<ui::Physical_DriveDialog*>(app->window()->currentPage());
        QVERIFY(page);
        QVERIFY(!sharedState().reader);
        QCOMPARE(sharedState().totalSectors, std::uint64_t(0));
        QCOMPARE(sharedState().rootName, std::string("ROOT"));
        QVERIFY(!sharedState().isVolumeSelected);
        QVERIFY(!sharedState().isDriveFormatted);
        QCOMPARE(page->drivesRoot()->child(0)->text(0),
                 QStringLiteral("Mudlark sample disk (FAT32 + NTFS)"));
        QVERIFY(ui.messages.empty());
    }
};

// main is written out, not QTEST_MAIN, so the application object is the CMudlarkApp that the tests
// cast qApp to.
int main(int argc, char** argv) {
    CMudlarkApp app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
