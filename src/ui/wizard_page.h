// What every wizard page shares: the banner with the page's title, a body the page fills,
// the status line and the bottom row with the Help menu button, Back and Next, and the
// hidden exit button (pressed only once the user confirmed the close question).
#pragma once

#include <QWidget>
#include <memory>

#include "disk/volume_entry.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QProgressBar;

namespace mudlark::ui {

class WizardWindow;

class WizardPage : public QWidget {
    Q_OBJECT
  public:
    // `creator` is the page whose Next made this one (null for the drive page).
    WizardPage(int pageId, WizardPage* creator, const QString& title);
    ~WizardPage() override;

    int pageId() const { return pageId_; }
    WizardPage* creator() const { return creator_; }
    // The page this one came from, as the later pages ask for it (130, 134 or 135).
    int creatorId() const;
    const QString& title() const { return title_; }

    // The volume this page hands on (volume information and partition pages).
    virtual const VolumeEntry* selectedEntry() const { return nullptr; }

    // Called on Back before this page is destroyed, and before the program ends through the
    // hidden exit button or a confirmed close.
    virtual void releaseBeforeLeaving() {}
    // A page whose worker is running refuses Back.
    virtual bool backAllowed() const;

    QPushButton* nextButton() const { return next_; }
    QPushButton* backButton() const { return back_; }
    QToolButton* helpButton() const { return help_; }
    QPushButton* exitButton() const { return exit_; }
    QLabel* statusLabel() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }

  public slots:
    virtual void onNext() {}
    void onBack();
    void onExit();

  protected:
    QVBoxLayout* body() const { return body_; }
    // Adds the line naming the volume a page works on: its path, file system and size.
    void addVolumeInfo(const VolumeEntry& volume);
    WizardWindow* wizard() const;
    // Shows `page` and hides this one; this page stays alive below it. A null page changes
    // nothing.
    void showNextPage(std::unique_ptr<WizardPage> page);

  private:
    int pageId_;
    WizardPage* creator_;
    QString title_;
    QVBoxLayout* body_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* back_ = nullptr;
    QToolButton* help_ = nullptr;
    QPushButton* exit_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace mudlark::ui
