// The one window of the wizard. Its pages form a chain: Next creates a page and shows it
// above its creator, Back destroys it and shows the creator again; only the top page is
// visible. Escape and the close box ask before the program ends; Enter does what Next does.
#pragma once

#include <QMainWindow>
#include <memory>
#include <vector>

class QStackedWidget;

namespace mudlark::ui {

class WizardPage;

class WizardWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit WizardWindow(QWidget* parent = nullptr);
    ~WizardWindow() override;

    void pushPage(std::unique_ptr<WizardPage> page);
    // Destroys the top page and shows its creator; false on the first page.
    bool popPage();
    WizardPage* currentPage() const;
    int pageCount() const { return int(pages_.size()); }

    // The close confirmation; true when the user agreed and the program is ending.
    bool confirmClose();
    // Ends the program without asking (hidden exit button, confirmed close).
    void requestExit();
    bool exiting() const { return exiting_; }

  signals:
    // main() connects this to the application's quit; tests watch it.
    void exitRequested();
    void pageChanged(mudlark::ui::WizardPage* page);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Remembers the window's size for the next start.
    void resizeEvent(QResizeEvent* event) override;

  private:
    QStackedWidget* stack_;
    std::vector<WizardPage*> pages_;  // owned through the stack widget
    bool exiting_ = false;
};

}  // namespace mudlark::ui
