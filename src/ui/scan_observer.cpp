/*
 * Carries a scan worker's reports over to the thread that owns the bridge. A report made on that
 * thread is emitted at once and drops any pending value of its kind. A report from another thread
 * is stored under the mutex as the latest value, and one queued flush is posted. flush swaps every
 * pending value out under the lock and then emits, so many reports between two flushes become one
 * signal each, while rows pile up and go out together.
 */
#include "ui/scan_observer.h"

#include <QThread>

namespace mudlark::ui {

ScanObserverBridge::ScanObserverBridge(QObject* parent) : QObject(parent) {}

bool ScanObserverBridge::onOwnThread() const {
    return QThread::currentThread() == thread();
}

void ScanObserverBridge::scheduleLocked() {
    // scheduled_ stays true until flush clears it, so a burst of reports posts only one queued
    // call.
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &ScanObserverBridge::flush, Qt::QueuedConnection);
}

void ScanObserverBridge::setRange(std::int64_t low, std::int64_t high) {
    if (onOwnThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Dropping the pending range keeps a later flush from emitting an older worker range
            // over this one.
            range_.reset();
        }
        emit rangeChanged(low, high);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    range_ = std::make_pair(low, high);
    // A new range makes an older pending position meaningless.
    position_.reset();
    scheduleLocked();
}

void ScanObserverBridge::setPosition(std::int64_t pos) {
    if (onOwnThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            position_.reset();
        }
        emit positionChanged(pos);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = pos;
    scheduleLocked();
}

void ScanObserverBridge::setStatus(const std::string& text) {
    if (onOwnThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            status_.reset();
        }
        emit statusChanged(QString::fromStdString(text));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = text;
    scheduleLocked();
}

void ScanObserverBridge::setSizeText(const std::string& text) {
    if (onOwnThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sizeText_.reset();
        }
        emit sizeTextChanged(QString::fromStdString(text));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sizeText_ = text;
    scheduleLocked();
}

void ScanObserverBridge::addRow(ListRow row) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(std::move(row));
    // On the owning thread a row is only stored; it goes out with the next flush, which the page
    // runs when a worker ends.
    if (!onOwnThread()) scheduleLocked();
}

void ScanObserverBridge::flush() {
    decltype(range_) range;
    decltype(position_) position;
    decltype(status_) status;
    decltype(sizeText_) sizeText;
    std::vector<ListRow> rows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared under the same lock as the swap, so a report arriving after the swap posts a new
        // call and is not lost.
        scheduled_ = false;
        range.swap(range_);
        position.swap(position_);
        status.swap(status_);
        sizeText.swap(sizeText_);
        rows.swap(rows_);
    }
    // Emitted outside the lock: a slot on this thread may call a setter, which takes the same
    // non-recursive mutex.
    if (range) emit rangeChanged(range->first, range->second);
    if (position) emit positionChanged(*position);
    if (status) emit statusChanged(QString::fromStdString(*status));
    if (sizeText) emit sizeTextChanged(QString::fromStdString(*sizeText));
    if (!rows.empty()) emit rowsReady(rows);
}

}  // namespace mudlark::ui
