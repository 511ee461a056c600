/*
 * Maps each symbol name to an SVG resource and turns it into tinted images and icons. `symbolIcon`
 * and `menuSymbolIcon` look the name up with `findSymbol` and wrap the table's own entry in a
 * `SymbolIconEngine`. Every paint, `pixmap` and `scaledPixmap` call on that engine goes through
 * `rendered`, which looks in `QPixmapCache` first. On a miss it calls `renderSymbol`, which
 * resolves the resource path, parses the SVG, draws it and recolours the drawn shape with the
 * tint. The engine keeps a `string_view` into the static table, so no name string is copied or
 * owned.
 */
#include "App/Design/Symbols.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <array>
#include <cmath>

namespace vesk {

namespace {

// Searched linearly by `findSymbol`; with a repeated name the first entry wins. The 62 in the type
// must match the entries listed, and listing more than that fails to compile.
constexpr std::array<SymbolEntry, 62> table{{
    {"apple.logo", "apple.logo.svg"},
    {"arrow.counterclockwise", "arrow.counterclockwise.svg"},
    {"arrow.left.and.right", "arrow.left.and.right.svg"},
    {"arrow.left.and.right.righttriangle.left.righttriangle.right",
     "arrow.left.and.right.righttriangle.left.righttriangle.right.svg"},
    {"arrow.up.and.down.and.arrow.left.and.right", "arrow.up.and.down.and.arrow.left.and.right.svg"},
    {"arrow.up.and.down.righttriangle.up.righttriangle.down",
     "arrow.up.and.down.righttriangle.up.righttriangle.down.svg"},
    {"arrow.up.forward.app", "arrow.up.forward.app.svg"},
    {"arrow.uturn.backward", "arrow.uturn.backward.svg"},
    {"bandage", "bandage.svg"},
    {"bolt.fill", "bolt.fill.svg"},
    {"camera.filters", "camera.filters.svg"},
    {"chart.bar.xaxis", "chart.bar.xaxis.svg"},
    {"checkmark", "checkmark.svg"},
    {"chevron.down", "chevron.down.svg"},
    {"chevron.left", "chevron.left.svg"},
    {"chevron.right", "chevron.right.svg"},
    {"chevron.up", "chevron.up.svg"},
    {"circle", "circle.svg"},
    {"circle.dashed", "circle.dashed.svg"},
    {"circle.lefthalf.filled", "circle.lefthalf.filled.svg"},
    {"clock.arrow.circlepath", "clock.arrow.circlepath.svg"},
    {"crop", "crop.svg"},
    {"doc.on.doc", "doc.on.doc.svg"},
    {"dot.radiowaves.left.and.right", "dot.radiowaves.left.and.right.svg"},
    {"ellipsis.circle", "ellipsis.circle.svg"},
    {"exclamationmark.triangle", "exclamationmark.triangle.svg"},
    {"exclamationmark.triangle.fill", "exclamationmark.triangle.fill.svg"},
    {"eye", "eye.svg"},
    {"eye.circle", "eye.circle.svg"},
    {"eye.fill", "eye.fill.svg"},
    {"eyedropper", "eyedropper.svg"},
    {"eyedropper.halffull", "eyedropper.halffull.svg"},
    {"face.smiling", "face.smiling.svg"},
    {"folder", "folder.svg"},
    {"hand.tap", "hand.tap.svg"},
    {"info.circle", "info.circle.svg"},
    {"line.diagonal", "line.diagonal.svg"},
    {"link", "link.svg"},
    {"moon.zzz", "moon.zzz.svg"},
    {"paintbrush.pointed", "paintbrush.pointed.svg"},
    {"person.and.background.dotted", "person.and.background.dotted.svg"},
    {"person.crop.rectangle", "person.crop.rectangle.svg"},
    {"person.fill", "person.fill.svg"},
    {"photo", "photo.svg"},
    {"plus", "plus.svg"},
    {"plus.forwardslash.minus", "plus.forwardslash.minus.svg"},
    {"rectangle.lefthalf.filled", "rectangle.lefthalf.filled.svg"},
    {"rotate.left", "rotate.left.svg"},
    {"rotate.right", "rotate.right.svg"},
    {"sidebar.left", "sidebar.left.svg"},
    {"sidebar.right", "sidebar.right.svg"},
    {"slider.horizontal.3", "slider.horizontal.3.svg"},
    {"sparkles", "sparkles.svg"},
    {"square.3.layers.3d", "square.3.layers.3d.svg"},
    {"square.and.arrow.up", "square.and.arrow.up.svg"},
    {"square.dashed.inset.filled", "square.dashed.inset.filled.svg"},
    {"wand.and.stars", "wand.and.stars.svg"},
    {"wand.and.stars.inverse", "wand.and.stars.inverse.svg"},
    {"waveform.path.ecg.rectangle", "waveform.path.ecg.rectangle.svg"},
    {"xmark", "xmark.svg"},
    {"xmark.circle", "xmark.circle.svg"},
    {"xmark.circle.fill", "xmark.circle.fill.svg"},
}};

// Tints by rendering again at each requested size, so icons stay sharp at any scale.
class SymbolIconEngine final : public QIconEngine {
public:
    // `name` is only viewed, not copied, so it must outlive the engine; `symbolIcon` and
    // `menuSymbolIcon` pass the table's entry, which lives for the whole program.
    SymbolIconEngine(std::string_view name, QColor colour, QColor selected)
        : name_(name), colour_(colour), selected_(selected) {}

    // The density comes from the device being painted, or 1.0 when there is none. The pixmap has
    // ceil(size × dpr) pixels and is drawn into the logical rect: a 16×16 rect at dpr 2 gets a
    // 32×32 pixmap. The icon state is ignored, so on and off look the same.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap picture = rendered(rect.size(), mode, dpr);
        if (!picture.isNull()) painter->drawPixmap(QRectF(rect), picture, QRectF(picture.rect()));
    }

    // Always renders at density 1, so the pixmap has exactly `size` pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return rendered(size, mode, 1.0); }

    // The copy shares the same table name view and copies both colours.
    QIconEngine* clone() const override { return new SymbolIconEngine(name_, colour_, selected_); }

    // Here `size` is in device pixels, so dividing by `scale` gives the logical size. For example,
    // 32×32 at scale 2 becomes 16×16 points rendered at dpr 2, which is 32×32 pixels again.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return rendered(QSizeF(size) / scale, mode, scale);
    }

private:
    // Active (hover) and Selected take `selected_`, Disabled takes `colour_` at 40 % of its alpha
    // (1.0 becomes 0.4), and Normal takes `colour_` unchanged. `symbolIcon` passes the same colour
    // twice, so its hover look equals its normal look.
    QColor tint(QIcon::Mode mode) const {
        if (mode == QIcon::Active || mode == QIcon::Selected) return selected_;
        QColor c = colour_;
        if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.4f);
        return c;
    }

    // The symbol drawn once per size, tint and density, kept in the application's pixmap
    // cache (so icons made anew, as a bar does when it refreshes, find it too): a button
    // repaints its icon whenever what is under it changes (a new preview frame under the
    // see-through chrome), and reading and drawing the SVG each time cost more than the
    // rest of its paint.
    QPixmap rendered(QSizeF size, QIcon::Mode mode, qreal dpr) const {
        // The key holds the name, the logical size, the tint as 64-bit RGBA in hex and the
        // density, so any two renders that differ in one of these get separate entries.
        const QColor colour = tint(mode);
        const QString key = QStringLiteral("vesk.symbol/%1/%2x%3/%4/%5")
                                .arg(QLatin1String(name_.data(), qsizetype(name_.size())))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(quint64(colour.rgba64()), 0, 16)
                                .arg(dpr);
        QPixmap picture;
        // A hit returns the cached pixmap without parsing the SVG. The cache may evict entries, so
        // a later call can render again.
        if (QPixmapCache::find(key, &picture)) return picture;
        picture = QPixmap::fromImage(renderSymbol(name_, size, colour, dpr));
        // A null result (unknown name, empty size, unreadable SVG) is not cached, so each such
        // call tries to render again.
        if (!picture.isNull()) QPixmapCache::insert(key, picture);
        return picture;
    }

    std::string_view name_; // always a name from the static table
    QColor colour_;
    QColor selected_;
};

// Linear scan comparing whole names; returns nullptr when nothing matches.
const SymbolEntry* findSymbol(std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

} // namespace

// A view over the static table, valid for the program's lifetime.
std::span<const SymbolEntry> symbolTable() { return table; }

QString symbolPath(std::string_view name) {
    const SymbolEntry* entry = findSymbol(name);
    if (entry == nullptr) return {};
    // The file name is converted as Latin-1 and joined to the ":/icons/" resource prefix.
    return QStringLiteral(":/icons/") + QString::fromLatin1(entry->file.data(), qsizetype(entry->file.size()));
}

QImage renderSymbol(std::string_view name, QSizeF size, const QColor& colour, qreal devicePixelRatio) {
    const QString path = symbolPath(name);
    // An empty path means an unknown name; an empty size means a width or height of zero or less.
    // Either gives a null image before any parsing.
    if (path.isEmpty() || size.isEmpty()) return {};
    // The SVG is parsed on every call; repeated work is avoided only by the engine's cache.
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    // Rounds up to whole pixels so the image never comes out smaller than the request: 16.5 points
    // at 1.5 is 24.75, which becomes 25 pixels.
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio)),
                       int(std::ceil(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // The tint step below depends on the area outside the shape having zero alpha, so the new
    // image must start fully transparent.
    image.fill(Qt::transparent);
    {
        // The painter lives only inside this block, so all drawing ends before the density is set
        // and the image is returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The SVG is stretched over the whole pixel rect, whatever its own aspect ratio.
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Keep the drawn shape's coverage, take the colour from the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // With SourceIn, each pixel's result alpha is the fill's alpha times the shape's coverage,
        // so a tint at 0.4 alpha also fades the shape to 0.4.
        p.fillRect(image.rect(), colour);
    }
    // With this set, the image's logical size is its pixels divided by the density, so painters
    // draw it at the requested point size.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon symbolIcon(std::string_view name, const QColor& colour) {
    const SymbolEntry* entry = findSymbol(name);
    // An unknown name gives a null QIcon, not an icon without pixels.
    if (entry == nullptr) return {};
    // The table's own name, which lives as long as the program.
    return QIcon(new SymbolIconEngine(entry->name, colour, colour));
}

// Uses the palette's Active group: WindowText for normal and disabled (disabled at 40 %),
// HighlightedText while the item is active or selected.
QIcon menuSymbolIcon(std::string_view name, const QPalette& menuPalette) {
    const SymbolEntry* entry = findSymbol(name);
    if (entry == nullptr) return {};
    return QIcon(new SymbolIconEngine(entry->name, menuPalette.color(QPalette::Active, QPalette::WindowText),
                                      menuPalette.color(QPalette::Active, QPalette::HighlightedText)));
}

} // namespace vesk
