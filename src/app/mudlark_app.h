// The application object: the Qt application over the engine's shared state (the current
// sector reader, the sector count, the drive-is-formatted choice, ...), the start-up steps
// and the drive page as the first page of the one wizard window.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "app/mudlark_state.h"

namespace mudlark::ui {
class WizardWindow;
}

namespace mudlark {

class CMudlarkApp : public QApplication {
    Q_OBJECT
  public:
    CMudlarkApp(int& argc, char** argv);
    ~CMudlarkApp() override;

    // The shared fields every page reads and writes.
    MudlarkState& state() { return sharedState(); }

    // Start-up: the shared values, the message boxes, then either the "Another instance"
    // message (returns false: the program ends) or the wizard window with the drive page.
    bool initInstance(bool anotherInstanceRunning);
    ui::WizardWindow* window() const { return window_.get(); }
    // Tests keep their own message handler (no message box may block them).
    void setUseMessageBoxes(bool on) { useMessageBoxes_ = on; }

  private:
    std::unique_ptr<QTemporaryDir> sampleFolder_;
    std::unique_ptr<ui::WizardWindow> window_;
    bool useMessageBoxes_ = true;
};

}  // namespace mudlark
