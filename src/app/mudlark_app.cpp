#include "app/mudlark_app.h"

#include "base/message.h"
#include "ui/physical_drive_dialog.h"
#include "ui/sample_disk.h"
#include "ui/ui_hooks.h"
#include "ui/wizard_window.h"

namespace mudlark {

CMudlarkApp::CMudlarkApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("MudlarkV1"));
    setOrganizationName(QStringLiteral("Mudlark"));
    setApplicationDisplayName(QStringLiteral("Mudlark"));
    setWindowIcon(QIcon(QStringLiteral(":/mudlark/mudlark.png")));
}

CMudlarkApp::~CMudlarkApp() {
    window_.reset();  // the drive page releases the shared reader
}

bool CMudlarkApp::initInstance(bool anotherInstanceRunning) {
    MudlarkState& s = state();
    s.rootName = "ROOT";
    s.isVolumeSelected = false;
    s.totalSectors = 0;
    if (useMessageBoxes_) ui::installMessageBoxHandler();
    if (anotherInstanceRunning) {
        showMessage("Another instance of application is already running");
        return false;
    }

    ui::DriveSources sources;
    sampleFolder_ = std::make_unique<QTemporaryDir>();
    if (sampleFolder_->isValid()) {
        // Installed before unpacking: a signal during the unpack leaves nothing behind either.
        ui::removeSampleDiskOnSignal(sampleFolder_->path());
        sources.sampleDisk = ui::unpackSampleDisk(sampleFolder_->path()).toStdString();
    }
    window_ = std::make_unique<ui::WizardWindow>();
    window_->pushPage(std::make_unique<ui::Physical_DriveDialog>(sources));
    s.isDriveFormatted = false;
    s.searchText.clear();
    connect(window_.get(), &ui::WizardWindow::exitRequested, this, &QApplication::quit,
            Qt::QueuedConnection);
    window_->show();
    return true;
}

}  // namespace mudlark
