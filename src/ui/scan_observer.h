// The scan page's observer: the engine's workers report progress, status, the size label and
// search hits from their own thread; this object hands them to the user-interface thread.
//
// Reports from a worker are kept as "latest value" and delivered by one queued call at a
// time, so a worker that reports a million positions costs the user-interface thread a
// handful of updates, and a worker never waits for the display. Reports made on the
// user-interface thread itself (Pause, Resume, Stop) are delivered at once and replace a
// worker's older status that is still on its way.
#pragma once

#include <QObject>
#include <QString>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/scan_control.h"
#include "results/result_tree.h"

namespace mudlark::ui {

class ScanObserverBridge : public QObject, public ScanObserver {
    Q_OBJECT
  public:
    explicit ScanObserverBridge(QObject* parent = nullptr);

    void setRange(std::int64_t low, std::int64_t high) override;
    void setPosition(std::int64_t pos) override;
    void setStatus(const std::string& text) override;
    // The size label ("File size: N kb" while a file is written, "" afterwards).
    void setSizeText(const std::string& text);
    // A search hit, as the file list shows it.
    void addRow(ListRow row);

    // Delivers everything still pending now (the page calls it when a worker has ended).
    void flush();

  signals:
    void rangeChanged(qint64 low, qint64 high);
    void positionChanged(qint64 pos);
    void statusChanged(const QString& text);
    void sizeTextChanged(const QString& text);
    void rowsReady(const std::vector<mudlark::ListRow>& rows);

  private:
    bool onOwnThread() const;
    // Called with the lock held: posts one delivery unless one is on its way.
    void scheduleLocked();

    std::mutex mutex_;
    bool scheduled_ = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> range_;
    std::optional<std::int64_t> position_;
    std::optional<std::string> status_;
    std::optional<std::string> sizeText_;
    std::vector<ListRow> rows_;
};

}  // namespace mudlark::ui
