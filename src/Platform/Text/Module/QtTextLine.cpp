// The text module (see Platform/Text/TextModule.h): the only code that touches Qt Gui.

#include "Platform/Text/TextLine.h"
#include "Platform/Text/TextModule.h"
#include "Platform/Modules/ProgramModule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>

// The font is compiled into this module as a resource: registering it must happen
// outside any namespace.
static void initialiseTextResources() { Q_INIT_RESOURCE(watermark_fonts); }

namespace vesk::text::qt {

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

// Characters that draw nothing in a line: controls, format characters other than the
// two joiners (which change how the letters around them are shaped), and the line and
// paragraph separators (which would end the line).
bool drawsNothing(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The text without what draws nothing, a tab made a space. Invalid UTF-8 has become
// replacement characters.
QString visibleText(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString out;
    out.reserve(text.size());
    qsizetype kept = 0; // the start of the run of characters kept so far
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const char32_t c = n == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (c == U'\t' || drawsNothing(c)) {
            out.append(QStringView(text).mid(kept, i - kept));
            if (c == U'\t') out.append(QLatin1Char(' '));
            kept = i + n;
        }
        i += n;
    }
    if (kept == 0) return text;
    out.append(QStringView(text).mid(kept));
    return out;
}

// A narrow glyph's advance (in ems) for when the font cannot be asked.
constexpr double kFallbackNarrowestAdvance = 0.05;

// The narrowest positive advance among the font's glyphs of characters that draw
// something, per pixel of size (in ems). Unhinted advances grow in proportion to the
// size, so it is measured once.
double narrowestAdvancePerPixel(const QString& family) {
    static std::once_flag once;
    static double narrowest = kFallbackNarrowestAdvance;
    std::call_once(once, [&family] {
        QFont font = fontAt(family, 1);
        font.setPixelSize(1000);
        const QRawFont raw = QRawFont::fromFont(font);
        if (!raw.isValid() || !(raw.pixelSize() > 0)) return;
        QString all;
        for (char32_t c = 0x20; c < 0x10000; ++c)
            if (!QChar::isSurrogate(c) && !drawsNothing(c) && raw.supportsCharacter(c)) all.append(QChar(char16_t(c)));
        const QList<quint32> glyphs = raw.glyphIndexesForString(all);
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        double least = 0;
        for (const QPointF& a : advances)
            if (a.x() > 0 && (least == 0 || a.x() < least)) least = a.x();
        if (least > 0) narrowest = least / raw.pixelSize();
    });
    return narrowest;
}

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

std::string boundedLine(std::string_view utf8, double size, double width) {
    // Without the font nothing is laid out: the characters are still cut and counted.
    const auto family = loadedFamily();
    const double narrowest = (family ? narrowestAdvancePerPixel(*family) : kFallbackNarrowestAdvance) * size;
    std::size_t maxCharacters = utf8.size();
    if (usableSize(size) && std::isfinite(width) && width >= 0) {
        const double count = std::ceil((2 * width + 4 * size) / narrowest) + 4;
        if (count < double(maxCharacters)) maxCharacters = std::size_t(count);
    }
    // Only the text's beginning is read: enough bytes for the characters kept if each
    // were one code point, twice as many while that turns out too short (characters
    // of several code points, or many that draw nothing).
    for (std::size_t window = std::max<std::size_t>(64, (maxCharacters + 1) * 4);; window *= 2) {
        const bool whole = window >= utf8.size();
        std::size_t cut = std::min(window, utf8.size());
        while (cut > 0 && cut < utf8.size() && (std::uint8_t(utf8[cut]) & 0xC0) == 0x80) --cut;
        const QString text = visibleText(utf8.substr(0, cut));
        QString out;
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
        std::size_t kept = 0;
        qsizetype start = 0;
        for (qsizetype end = characters.toNextBoundary(); end > start && kept < maxCharacters;
             start = end, end = characters.toNextBoundary(), ++kept) {
            qsizetype take = std::min<qsizetype>(end - start, kMaxCharacterUnits);
            if (take < end - start && text.at(start + take - 1).isHighSurrogate()) --take;
            out.append(QStringView(text).mid(start, take));
        }
        // The last character kept is whole once more text follows it in the window.
        if (whole || (kept == maxCharacters && start < text.size())) return out.toStdString();
    }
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

QCoreApplication* makeApplication(int& argc, char** argv) { return new QGuiApplication(argc, argv); }

constexpr TextFunctions kFunctions{isAvailable, measureLine, boundedLine, drawLine, makeApplication};

} // namespace vesk::text::qt

VESK_MODULE_ENTRY const void* vesk_text_layout() { return &vesk::text::qt::kFunctions; }
