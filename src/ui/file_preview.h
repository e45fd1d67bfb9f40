// The preview beside the file list: the selected file read straight from the volume into
// memory (never saved), as far as it is shown. Pictures are decoded and scaled to fit, text
// is decoded with a guessed encoding, anything else is shown as hex of its first sectors.
// A deleted file whose clusters were reused shows what is really there now.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "fs/common/fs_reader.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace mudlark::ui {

inline constexpr std::uint64_t kPreviewImageLimit = 32ull << 20;  // larger pictures: hex
inline constexpr std::uint64_t kPreviewTextLimit = 256ull << 10;
inline constexpr std::uint64_t kPreviewHexLimit = 8 * 512;  // the first eight sectors

enum class PreviewKind { None, Image, Text, Hex };

struct Preview {
    PreviewKind kind = PreviewKind::None;
    QImage image;
    QString text;      // the text, or the hex lines
    QString encoding;  // of a text: "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252"
    QString note;      // one line above the preview
};

// Reads and prepares the preview of `node` (at most the limits above are read).
Preview makePreview(FsReader& reader, NodeId node);
// The bytes as text with the guessed encoding (BOM, valid UTF-8, else Windows-1252).
QString decodeText(const std::vector<std::uint8_t>& bytes, QString* encoding);
// Whether the bytes look like text (no NUL outside UTF-16, few control characters).
bool looksLikeText(const std::vector<std::uint8_t>& bytes);
// "00000000  4d 5a 90 00 ...  MZ.." lines, 16 bytes each.
QString hexDump(const std::vector<std::uint8_t>& bytes);

class PreviewPane : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewPane(QWidget* parent = nullptr);
    void show(const Preview& p);
    void showNote(const QString& note);  // and nothing else
    void clear() { showNote({}); }
    const Preview& current() const { return current_; }
    QLabel* imageLabel() const { return image_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void scaleImage();
    QLabel* note_;
    QStackedWidget* stack_;
    QLabel* image_;
    QPlainTextEdit* text_;
    Preview current_;
};

}  // namespace mudlark::ui
