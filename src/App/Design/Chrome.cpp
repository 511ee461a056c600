/*
 * Turns the accessibility flags into chrome colours and surface looks, and paints them with
 * QPainter. resolveChromeSurfacePolicy picks a policy, and chromeSurfaceLook or
 * chromeSurfaceBackground turns it into a fill and an optional border. paintChromeSurface fills
 * the rounded path, then strokes the border on a path inset by half the pen width, so the stroke
 * stays inside the shape. darkChromePalette gives the matching widget palette.
 */
#include "App/Design/Chrome.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

#include "App/Design/Theme.h"

namespace vesk {

namespace {

// Qt cannot blur what lies behind a widget, so glass and the ultra-thin material are
// the panel colour made translucent: the photo still shows through, text stays legible.
constexpr double glassTintOpacity = 0.62;
// Material is more opaque than glass (0.72 against 0.62), so less of the photo shows through.
constexpr double materialTintOpacity = 0.72;

// A copy of panelBG with only its alpha replaced; for example, 0.62 gives panelBG at 62% alpha.
QColor panelTint(double opacity) {
    QColor c = Theme::panelBG();
    c.setAlphaF(float(opacity));
    return c;
}

ChromeBorder hairlineBorder() { return ChromeBorder{Theme::white(0.12), 1.0}; }

// Used wherever increased contrast is on: thicker and brighter than the 1-point, 0.12 hairline.
ChromeBorder highContrastBorder() { return ChromeBorder{Theme::white(0.45), 1.5}; }

// A capsule's radius is half the shorter side, so 100 by 30 gives 15. A rounded rect uses the
// chrome radius, capped at that half.
double radiusFor(const QRectF& rect, ChromeSurfaceShape shape) {
    const double half = std::min(rect.width(), rect.height()) / 2;
    return shape == ChromeSurfaceShape::capsule ? half : std::min(Theme::Radius::chrome, half);
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    // An empty or inverted rect yields an empty path, so painting it draws nothing.
    if (rect.width() <= 0 || rect.height() <= 0) return path;
    // Clamping keeps a negative radius, such as an inset radius below zero, at zero, and caps it
    // at half the shorter side.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

double chromeToneOpacity(ChromeTone tone, bool increasedContrast) {
    switch (tone) {
    case ChromeTone::supportingText:
        return increasedContrast ? 0.82 : 0.48;
    case ChromeTone::icon:
        return increasedContrast ? 0.68 : 0.45;
    case ChromeTone::track:
        return increasedContrast ? 0.38 : 0.16;
    case ChromeTone::detent:
        return increasedContrast ? 0.45 : 0.22;
    case ChromeTone::hairline:
        return increasedContrast ? 0.45 : 0.12;
    }
    // Reached only for a value outside the enum, which gets full white.
    return 1.0;
}

QColor chromeToneColor(ChromeTone tone, bool increasedContrast) {
    return Theme::white(chromeToneOpacity(tone, increasedContrast));
}

ChromeSurfacePolicy resolveChromeSurfacePolicy(bool supportsGlass, bool reduceTransparency,
                                               bool increasedContrast) {
    // Contrast is checked first, so it overrides both other flags.
    if (increasedContrast) return ChromeSurfacePolicy::highContrastOpaque;
    if (reduceTransparency) return ChromeSurfacePolicy::opaque;
    if (supportsGlass) return ChromeSurfacePolicy::glass;
    return ChromeSurfacePolicy::material;
}

ChromeSurfaceLook chromeSurfaceBackground(ChromeSurfacePolicy policy) {
    switch (policy) {
    case ChromeSurfacePolicy::opaque:
        return {policy, Theme::panelBG(), hairlineBorder()};
    case ChromeSurfacePolicy::highContrastOpaque:
        return {policy, Theme::panelBG(), highContrastBorder()};
    case ChromeSurfacePolicy::glass:
    case ChromeSurfacePolicy::material:
        break;
    }
    // Glass reaches here too and gets the material tint with a hairline; only chromeSurfaceLook
    // gives glass its lighter tint and no border.
    return {policy, panelTint(materialTintOpacity), hairlineBorder()};
}

ChromeSurfaceLook chromeSurfaceLook(bool increasedContrast, bool reduceTransparency) {
    // The translucent tint needs nothing from the window system, so glass is always there.
    const ChromeSurfacePolicy policy = resolveChromeSurfacePolicy(true, reduceTransparency, increasedContrast);
    if (policy == ChromeSurfacePolicy::glass) return {policy, panelTint(glassTintOpacity), std::nullopt};
    return chromeSurfaceBackground(policy);
}

QPainterPath chromeSurfacePath(const QRectF& rect, ChromeSurfaceShape shape) {
    return roundedPath(rect, radiusFor(rect, shape));
}

void strokeInside(QPainter& painter, const QPainterPath& insetPath, const ChromeBorder& border) {
    // Miter joins with a limit of 10 keep the corners square when the radius is zero.
    QPen pen(border.colour, border.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // With no brush, only the outline is drawn over the fill beneath.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(insetPath);
}

void paintChromeSurface(QPainter& painter, const QRectF& rect, ChromeSurfaceShape shape,
                        const ChromeSurfaceLook& look) {
    // save and restore keep the caller's pen, brush and hints. The border is drawn after restore
    // by its own call, which saves again.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawPath(roundedPath(rect, radiusFor(rect, shape)));
    painter.restore();
    if (look.border) paintChromeSurfaceBorder(painter, rect, shape, *look.border);
}

void paintChromeSurfaceBorder(QPainter& painter, const QRectF& rect, ChromeSurfaceShape shape,
                              const ChromeBorder& border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = radiusFor(rect, shape);
    const double h = border.width / 2;
    // For a 1.5 border, h is 0.75, so the rect shrinks by 0.75 per side and the radius by 0.75,
    // and the stroke's outer edge meets the fill's edge.
    strokeInside(painter, roundedPath(rect.adjusted(h, h, -h, -h), radius - h), border);
    painter.restore();
}

QPalette darkChromePalette(const QPalette& base) {
    QPalette p = base;
    const QColor text = Qt::white;
    const QColor dim = Theme::white(0.48);
    // Active and Inactive get the same colours, so an unfocused window looks the same.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, text);
        p.setColor(group, QPalette::PlaceholderText, dim);
        p.setColor(group, QPalette::Window, Theme::panelBG());
        p.setColor(group, QPalette::Base, Theme::panelBG());
        p.setColor(group, QPalette::AlternateBase, Theme::panelBG().lighter(130));
        p.setColor(group, QPalette::Button, Theme::panelBG().lighter(160));
        p.setColor(group, QPalette::Highlight, Theme::accent());
        p.setColor(group, QPalette::HighlightedText, Qt::black);
        p.setColor(group, QPalette::ToolTipBase, Theme::panelBG());
        p.setColor(group, QPalette::ToolTipText, text);
    }
    // A disabled panel keeps its dark ground; only its text dims.
    for (const auto role :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button, QPalette::ToolTipBase})
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    // Disabled text is white at 0.3, dimmer than the 0.48 placeholder text.
    p.setColor(QPalette::Disabled, QPalette::WindowText, Theme::white(0.3));
    p.setColor(QPalette::Disabled, QPalette::Text, Theme::white(0.3));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::white(0.3));
    return p;
}

CardLook cardLook(bool increasedContrast) {
    // High contrast swaps the card to panelBG with the 1.5-point border instead of Theme::surface
    // with a hairline.
    if (increasedContrast) return CardLook{Theme::panelBG(), highContrastBorder()};
    return CardLook{Theme::surface(), hairlineBorder()};
}

void paintCard(QPainter& painter, const QRectF& rect, const CardLook& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawPath(roundedPath(rect, CardLook::radius));
    const double h = look.border.width / 2;
    // The same half-width inset as the chrome border, against the fixed card radius of 12.
    strokeInside(painter, roundedPath(rect.adjusted(h, h, -h, -h), CardLook::radius - h), look.border);
    painter.restore();
}

QFont PrimaryButtonLook::font(const QFont& base) {
    QFont f = base;
    // fontSize is truncated to whole pixels.
    f.setPixelSize(int(fontSize));
    f.setWeight(QFont::DemiBold);
    return f;
}

QColor PrimaryButtonLook::foreground() { return QColor::fromRgbF(0, 0, 0, 0.88f); }

QColor PrimaryButtonLook::fill() { return Theme::accent(); }

QColor PrimaryButtonLook::shadow() {
    QColor c = Theme::accent();
    c.setAlphaF(0.35f);
    return c;
}

QFont StatusPillLook::font(const QFont& base) {
    QFont f = base;
    f.setPixelSize(int(fontSize));
    f.setWeight(QFont::DemiBold);
    return f;
}

QColor StatusPillLook::fill() { return QColor::fromRgbF(0, 0, 0, 0.58f); }

QColor StatusPillLook::text(bool busy) { return busy ? Theme::accent() : QColor(Qt::white); }

} // namespace vesk
