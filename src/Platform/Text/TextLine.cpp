#include "Platform/Text/TextLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextLayout>

// The font is compiled into this static library as a resource: registering it must
// happen outside any namespace.
static void initialiseTextResources() { Q_INIT_RESOURCE(watermark_fonts); }

namespace vesk::text {

namespace {

// 72 dots per inch: a point is a pixel.
constexpr int kDotsPerMeter72 = 2835;

std::optional<QString> loadedFamily() {
    static std::once_flag once;
    static std::optional<QString> family;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    std::call_once(once, [] {
        initialiseTextResources();
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/vesk/fonts/LiberationSans-Regular.ttf"));
        if (id < 0) return;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) family = families.front();
    });
    return family;
}

QFont fontAt(const QString& family, double size) {
    QFont font(family);
    font.setPointSizeF(size);
    // Unhinted, so widths grow in proportion to the size.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QImage deviceImage(int w, int h) {
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_RGBA8888_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter72);
    image.setDotsPerMeterY(kDotsPerMeter72);
    return image;
}

struct Line {
    std::unique_ptr<QTextLayout> layout;
    QTextLine line;
};

Line layOut(const QString& text, const QFont& font, QPaintDevice* device) {
    Line l;
    l.layout = std::make_unique<QTextLayout>(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    l.layout->setTextOption(option);
    l.layout->beginLayout();
    l.line = l.layout->createLine();
    if (l.line.isValid()) l.line.setPosition(QPointF(0, 0));
    l.layout->endLayout();
    return l;
}

bool usableSize(double size) { return std::isfinite(size) && size > 0 && size < 100000; }

} // namespace

bool isAvailable() { return loadedFamily().has_value(); }

std::optional<LineMetrics> measureLine(std::string_view utf8, double size) {
    const auto family = loadedFamily();
    if (!family || !usableSize(size)) return std::nullopt;
    QImage device = deviceImage(1, 1);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    Line l = layOut(text, fontAt(*family, size), &device);
    if (!l.line.isValid()) return std::nullopt;
    return LineMetrics{l.line.naturalTextWidth(), l.line.ascent(), l.line.descent(), l.line.leading()};
}

std::string prefixBeyondWidth(std::string_view utf8, double size, double width) {
    const auto family = loadedFamily();
    if (!family || !usableSize(size) || !(width >= 0)) return std::string(utf8);
    QImage device = deviceImage(1, 1);
    const QFontMetricsF metrics(fontAt(*family, size), &device);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Kerning and shaping never take away half of a run's advances; a few characters
    // more cover a ligature at the end.
    const double enough = 2 * width + 4 * size;
    double sum = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        sum += metrics.horizontalAdvance(text.mid(i, n));
        i += n;
        if (sum > enough) {
            for (int extra = 0; extra < 4 && i < text.size(); ++extra)
                i += text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            break;
        }
    }
    if (i >= text.size()) return std::string(utf8);
    return text.left(i).toStdString();
}

std::optional<image::Rgba8Bitmap> drawLine(std::string_view utf8, const LineDrawing& d) {
    const auto family = loadedFamily();
    if (!family || !usableSize(d.size) || d.width < 1 || d.height < 1 || d.width > 65536 || d.height > 65536)
        return std::nullopt;
    QImage canvas = deviceImage(d.width, d.height);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const QFont font = fontAt(*family, d.size);
    Line l = layOut(text, font, &canvas);
    if (!l.line.isValid()) return std::nullopt;
    if (d.cutAt && l.line.naturalTextWidth() > *d.cutAt) {
        // The whole characters that end within the width, without an ellipsis.
        int cursor = l.line.xToCursor(*d.cutAt, QTextLine::CursorBetweenCharacters);
        while (cursor > 0 && l.line.cursorToX(cursor) > *d.cutAt + 1e-6)
            cursor = l.layout->previousCursorPosition(cursor);
        text = text.left(cursor);
        l = layOut(text, font, &canvas);
        if (!l.line.isValid()) return std::nullopt;
    }
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setOpacity(std::clamp(d.opacity, 0.0, 1.0));
        painter.setPen(Qt::white);
        // y grows downwards here: the line's top lies its ascent above the baseline.
        const double top = double(d.height) - d.baseline - l.line.ascent();
        l.layout->draw(&painter, QPointF(0, top));
    }
    image::Rgba8Bitmap out;
    out.width = d.width;
    out.height = d.height;
    out.pixels.resize(std::size_t(d.width) * std::size_t(d.height) * 4);
    for (int y = 0; y < d.height; ++y)
        std::memcpy(out.pixels.data() + std::size_t(y) * std::size_t(d.width) * 4, canvas.constScanLine(y),
                    std::size_t(d.width) * 4);
    return out;
}

} // namespace vesk::text
