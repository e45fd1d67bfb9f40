// Shared pieces of the wizard tests: no dialog may block and no browser may open, so the
// message boxes, the Yes/No question and URL opening are captured; the sample disk is
// unpacked once per test program.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/mudlark_state.h"
#include "base/message.h"
#include "support/fixtures.h"
#include "ui/sample_disk.h"
#include "ui/ui_hooks.h"
#include "ui/wizard_page.h"
#include "ui/wizard_window.h"

// A wizard test whose tools are missing: skipped on a developer's machine, failed under CI
// (scripts/setup.sh --tests installs every tool a test uses).
#define MUDLARK_QSKIP_TOOLS(reason)                                                    \
    do {                                                                               \
        if (::mudlark::test::underCi()) QFAIL("missing test tools under CI: " reason); \
        QSKIP(reason);                                                                 \
    } while (false)

namespace mudlark::test {

struct UiCapture {
    std::vector<std::string> messages;
    std::vector<QString> questions;
    std::vector<QString> urls;
    bool answerYes = false;

    UiCapture() {
        setMessageHandler([this](const std::string& t, MessageIcon) { messages.push_back(t); });
        ui::setAskHandler([this](QWidget*, const QString& q) {
            questions.push_back(q);
            return answerYes;
        });
        ui::setUrlHandler([this](const QString& u) { urls.push_back(u); });
    }
    ~UiCapture() {
        setMessageHandler({});
        ui::setAskHandler({});
        ui::setUrlHandler({});
    }
};

// The sample disk, unpacked once into a folder that lives as long as the test program.
inline const QString& sampleDisk() {
    static QTemporaryDir dir;
    static QString path = ui::unpackSampleDisk(dir.path());
    return path;
}

// Copies `length` bytes at `offset` of `from` into a new file `to` (a bare volume image).
inline bool extractBytes(const QString& from, qint64 offset, qint64 length, const QString& to) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
    in.seek(offset);
    while (length > 0) {
        QByteArray b = in.read(std::min<qint64>(length, 1 << 20));
        if (b.isEmpty()) return false;
        out.write(b);
        length -= b.size();
    }
    return true;
}

// Sample disk layout (resources/make-sample-disk.sh).
inline constexpr qint64 kSampleFatStart = 2048;
inline constexpr qint64 kSampleFatSectors = 36 * 2048;
inline constexpr qint64 kSampleNtfsStart = kSampleFatStart + kSampleFatSectors;
inline constexpr qint64 kSampleNtfsSectors = 8 * 2048;

template <class Page>
Page* currentAs(ui::WizardWindow& w) {
    return qobject_cast<Page*>(w.currentPage());
}

inline QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

}  // namespace mudlark::test
