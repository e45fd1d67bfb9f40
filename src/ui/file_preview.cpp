/*
 * Turns one file of a volume into a preview and shows it. makePreview asks the FsReader for the
 * node's info and reads no more than a fixed limit of its data. It then picks one kind: a decoded
 * picture for picture extensions, decoded text when the bytes look like text, otherwise a hex dump
 * of the start. PreviewPane shows a Preview in a stacked widget whose blank image label doubles as
 * the empty view. It keeps the whole Preview in current_, so each resize scales the picture again
 * from the full image rather than from the last pixmap shown.
 */
#include "ui/file_preview.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "fs/common/text.h"

namespace mudlark::ui {
namespace {

// Returns the lowercased text after the last dot, e.g. "Photo.JPG" gives "jpg". A name with no dot
// has no extension, and neither does one whose last dot comes first, as in ".profile".
std::string lowerExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string e = name.substr(dot + 1);
    for (char& c : e) c = char(std::tolower((unsigned char)c));
    return e;
}

bool isImageName(const std::string& name) {
    static const char* const exts[] = {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"};
    const std::string e = lowerExtension(name);
    return std::any_of(std::begin(exts), std::end(exts), [&](const char* x) { return e == x; });
}

bool isTextName(const std::string& name) {
    static const char* const exts[] = {"txt", "csv", "log",  "md",   "ini", "cfg",  "conf",
                                       "xml", "htm", "html", "json", "c",   "h",    "cpp",
                                       "py",  "sh",  "bat",  "js",   "css", "yaml", "yml"};
    const std::string e = lowerExtension(name);
    return std::any_of(std::begin(exts), std::end(exts), [&](const char* x) { return e == x; });
}

// Checks UTF-8 structure from `from` on. Each lead byte tells how many continuation bytes follow,
// and each of those must have the form 10xxxxxx. For E2 82 AC, 0xE2 >> 4 is 14, so two
// continuation bytes are checked and i moves on by three. A stray continuation byte, or a lead
// byte from 0xF8 up, fails at once.
bool validUtf8(const std::vector<std::uint8_t>& b, std::size_t from) {
    std::size_t i = from;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        std::size_t n = c < 0x80         ? 0
                        : (c >> 5) == 6  ? 1
                        : (c >> 4) == 14 ? 2
                        : (c >> 3) == 30 ? 3
                                         : 9;
        if (n == 9) return false;
        // A sequence cut by the read limit at the end is not an error.
        if (i + n >= b.size()) return true;
        for (std::size_t k = 1; k <= n; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Puts the name, two spaces and the formatted size on one line. A deleted file gets a remark,
// because its clusters may hold other data now.
QString sizeNote(const NodeInfo& info) {
    return QString::fromStdString(info.name + "  " + formatSizeText(info.size)) +
           (info.deleted ? QStringLiteral("  (deleted: shows what its clusters hold now)")
                         : QString());
}

}  // namespace

// Empty data never counts as text. A UTF-16 byte order mark counts at once, before the NUL test,
// because UTF-16 text is full of zero bytes. Otherwise only the first 4096 bytes are examined, and
// any NUL rejects them. Control characters other than newline, carriage return, tab and form feed
// must stay under 5 %: in 4096 bytes, 204 pass (4080 < 4096) and 205 do not.
bool looksLikeText(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return false;
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;
    std::size_t control = 0;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++control;
    }
    return control * 20 < n;  // under 5 %
}

QString decodeText(const std::vector<std::uint8_t>& b, QString* encoding) {
    // Records the encoding name, then decodes the bytes that follow the `skip` bytes of the byte
    // order mark.
    auto decode = [&](QStringConverter::Encoding e, std::size_t skip, const char* name) {
        if (encoding) *encoding = QString::fromLatin1(name);
        QStringDecoder d(e);
        return QString(d(QByteArrayView(reinterpret_cast<const char*>(b.data()) + skip,
                                        qsizetype(b.size() - skip))));
    };
    // Byte order marks are tried first and stripped. Bytes without one are read as UTF-8 only when
    // the whole buffer passes validUtf8. Otherwise they are taken as Windows-1252, converted by
    // cp1252ToUtf8 and read by QString::fromStdString.
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return decode(QStringConverter::Utf8, 3, "UTF-8");
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return decode(QStringConverter::Utf16LE, 2, "UTF-16LE");
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return decode(QStringConverter::Utf16BE, 2, "UTF-16BE");
    if (validUtf8(b, 0)) return decode(QStringConverter::Utf8, 0, "UTF-8");
    if (encoding) *encoding = QStringLiteral("Windows-1252");
    std::string s(b.begin(), b.end());
    return QString::fromStdString(cp1252ToUtf8(s));
}

// Each 16-byte row holds an eight-digit hex offset, each byte as two hex digits after a space,
// then two spaces and the printable ASCII bytes, with a dot for any other byte. A short last row
// is padded with three spaces per missing byte, so its character column lines up. A row takes 75
// characters for offsets below 2^32, inside the 100-byte line buffer.
QString hexDump(const std::vector<std::uint8_t>& bytes) {
    QString out;
    char line[100];
    for (std::size_t off = 0; off < bytes.size(); off += 16) {
        int p = std::snprintf(line, sizeof line, "%08zx ", off);
        for (std::size_t i = 0; i < 16; ++i) {
            if (off + i < bytes.size())
                p += std::snprintf(line + p, sizeof line - std::size_t(p), " %02x", bytes[off + i]);
            else
                p += std::snprintf(line + p, sizeof line - std::size_t(p), "   ");
        }
        p += std::snprintf(line + p, sizeof line - std::size_t(p), "  ");
        for (std::size_t i = 0; i < 16 && off + i < bytes.size(); ++i) {
            const std::uint8_t c = bytes[off + i];
            line[p++] = c >= 0x20 && c < 0x7F ? char(c) : '.';
        }
        line[p] = 0;
        out += QString::fromLatin1(line);
        out += QLatin1Char('\n');
    }
    return out;
}

Preview makePreview(FsReader& reader, NodeId node) {
    Preview p;
    // A missing node or a folder gives an empty preview of kind None with no note.
    if (node == kNoNode) return p;
    const NodeInfo info = reader.info(node);
    if (info.isFolder()) return p;
    std::vector<std::uint8_t> data;
    p.note = sizeNote(info);
    // Pictures above kPreviewImageLimit are not decoded. They take the other branch and are read
    // only up to kPreviewTextLimit.
    if (isImageName(info.name) && info.size <= kPreviewImageLimit) {
        reader.readFileData(node, data, kPreviewImageLimit);
        QImage img;
        // loadFromData guesses the format from the bytes. The data is at most 32 MiB here, so the
        // int cast holds. On failure the bytes fall through to the text test and then to the hex
        // dump below.
        if (!data.empty() &&
            img.loadFromData(reinterpret_cast<const uchar*>(data.data()), int(data.size()))) {
            p.kind = PreviewKind::Image;
            p.image = img;
            p.note += QStringLiteral("  %1 x %2").arg(img.width()).arg(img.height());
            return p;
        }
        p.note += QStringLiteral("  (not a picture that can be shown)");
    } else {
        reader.readFileData(node, data, kPreviewTextLimit);
    }
    // Text is shown only when looksLikeText accepts the read bytes. When the file is larger than
    // what was read, the note says how much is shown.
    if (!data.empty() && (isTextName(info.name) || looksLikeText(data)) && looksLikeText(data)) {
        p.kind = PreviewKind::Text;
        p.text = decodeText(data, &p.encoding);
        p.note += QStringLiteral("  text, ") + p.encoding;
        if (info.size > data.size())
            p.note += QStringLiteral(", first %1 shown")
                          .arg(QString::fromStdString(formatSizeText(data.size())));
        return p;
    }
    // A hex dump shows only the first kPreviewHexLimit bytes, which is 4096 bytes or 256 rows,
    // even though up to the text or picture limit was read.
    if (data.size() > kPreviewHexLimit) data.resize(kPreviewHexLimit);
    p.kind = PreviewKind::Hex;
    p.text = hexDump(data);
    // The kind stays Hex for an empty file, so the text view shows this line.
    if (data.empty()) p.text = QStringLiteral("(no data)");
    return p;
}

// The note sits above a stack of two pages: the image label, which also serves as the blank page,
// and the read-only text view.
PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("previewNote"));
    note_->setWordWrap(true);
    stack_ = new QStackedWidget;
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("previewImage"));
    image_->setAlignment(Qt::AlignCenter);
    // Lets the layout shrink the label below the size of its current pixmap. scaleImage then fits
    // the picture to the new size.
    image_->setMinimumSize(1, 1);
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("previewText"));
    text_->setReadOnly(true);
    stack_->addWidget(image_);
    stack_->addWidget(text_);
    layout->addWidget(note_);
    layout->addWidget(stack_, 1);
    showNote(QStringLiteral("Select a file to preview it."));
}

// Resets current_, so later resizes have no picture to rescale, and shows the empty image page
// under the note.
void PreviewPane::showNote(const QString& note) {
    current_ = Preview{};
    note_->setText(note);
    image_->clear();
    text_->clear();
    stack_->setCurrentWidget(image_);
}

// Pictures go to the image page, and text and hex go to the text view. Hex uses a fixed-width font
// without wrapping, so its columns stay aligned; text uses the pane's font and wraps to the width.
// A Preview of kind None shows the blank image page.
void PreviewPane::show(const Preview& p) {
    current_ = p;
    note_->setText(p.note);
    if (p.kind == PreviewKind::Image) {
        stack_->setCurrentWidget(image_);
        scaleImage();
        return;
    }
    image_->clear();
    text_->setFont(p.kind == PreviewKind::Hex ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                              : font());
    text_->setLineWrapMode(p.kind == PreviewKind::Hex ? QPlainTextEdit::NoWrap
                                                      : QPlainTextEdit::WidgetWidth);
    text_->setPlainText(p.text);
    stack_->setCurrentWidget(p.kind == PreviewKind::None ? static_cast<QWidget*>(image_) : text_);
}

void PreviewPane::scaleImage() {
    if (current_.kind != PreviewKind::Image || current_.image.isNull()) return;
    // Fit the pane, keeping the aspect; small pictures grow at most eightfold, pixel by pixel.
    const QSize natural = current_.image.size();
    // expandedTo keeps the target at least 1 x 1 when the stack has no size yet.
    QSize target = natural.scaled(stack_->size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    // A 40 x 30 icon in an 800 x 600 pane first scales to 800 x 600, more than eight times its
    // size, so it is capped at 320 x 240 and enlarged with FastTransformation. A 4000 x 3000 photo
    // in the same pane shrinks to 800 x 600 with smooth filtering.
    if (target.width() > natural.width() * 8 || target.height() > natural.height() * 8)
        target = natural * 8;
    const bool growing = target.width() > natural.width();
    image_->setPixmap(QPixmap::fromImage(current_.image.scaled(
        target, Qt::KeepAspectRatio, growing ? Qt::FastTransformation : Qt::SmoothTransformation)));
}

// Rescales after each resize so the picture keeps fitting the pane.
void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scaleImage();
}

}  // namespace mudlark::ui
