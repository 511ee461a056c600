#pragma once
// The shared look of the floating chrome, the panel cards and primary buttons, and how
// it follows Increase contrast and Reduce transparency (AccessibilitySettings). These
// are plain values and painting helpers; the widgets in App/Controls draw with them.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPainterPath>
#include <QPalette>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

namespace vesk {

// Foreground intensities for secondary text, icons, slider tracks, detents and
// hairlines: white at an opacity that rises under Increase contrast.
enum class ChromeTone { supportingText, icon, track, detent, hairline };

double chromeToneOpacity(ChromeTone tone, bool increasedContrast);
QColor chromeToneColor(ChromeTone tone, bool increasedContrast);

// How a chrome surface is rendered. Contrast wins over reduced transparency, which wins
// over glass; material only when there is no glass.
enum class ChromeSurfacePolicy { glass, material, opaque, highContrastOpaque };

ChromeSurfacePolicy resolveChromeSurfacePolicy(bool supportsGlass, bool reduceTransparency,
                                               bool increasedContrast);

// A rounded rectangle of Theme::Radius::chrome, or a capsule.
enum class ChromeSurfaceShape { roundedRect, capsule };

// A border drawn inside a shape's edge: flat caps, miter joins, miter limit 10.
struct ChromeBorder {
    QColor colour;
    double width = 1;
    friend bool operator==(const ChromeBorder&, const ChromeBorder&) = default;
};

// What one surface paints: a fill and, unless it is glass, a border above it.
struct ChromeSurfaceLook {
    ChromeSurfacePolicy policy = ChromeSurfacePolicy::glass;
    QColor fill;
    std::optional<ChromeBorder> border;
    friend bool operator==(const ChromeSurfaceLook&, const ChromeSurfaceLook&) = default;
};

// The background of a surface of `policy`: panelBG for the opaque policies, the
// ultra-thin material otherwise; a 1.5-point white 0.45 border under high contrast,
// else the 1-point hairline (white 0.12).
ChromeSurfaceLook chromeSurfaceBackground(ChromeSurfacePolicy policy);

// A chrome surface under the current settings. Qt draws no glass of its own, so the
// glass path is our nearest stand-in, a translucent dark tint, and like real glass it
// draws no border.
ChromeSurfaceLook chromeSurfaceLook(bool increasedContrast, bool reduceTransparency);

QPainterPath chromeSurfacePath(const QRectF& rect, ChromeSurfaceShape shape);
void paintChromeSurface(QPainter& painter, const QRectF& rect, ChromeSurfaceShape shape, const ChromeSurfaceLook& look);
// The border part of it alone (what paintChromeSurface draws over the fill).
void paintChromeSurfaceBorder(QPainter& painter, const QRectF& rect, ChromeSurfaceShape shape,
                              const ChromeBorder& border);

// The palette of everything placed on a chrome surface: always the dark appearance,
// whatever the desktop's colour scheme is.
QPalette darkChromePalette(const QPalette& base);

// The inset card used for panel sections. It spans the width it is offered.
struct CardLook {
    static constexpr double radius = 12; // Theme::Radius::card
    static QMarginsF padding() { return QMarginsF(12, 11, 12, 11); }
    QColor fill;
    ChromeBorder border;
};

CardLook cardLook(bool increasedContrast);
void paintCard(QPainter& painter, const QRectF& rect, const CardLook& look);

// The primary action button: an accent capsule with a dark semibold label.
struct PrimaryButtonLook {
    static constexpr double fontSize = 13;
    static constexpr double pressedOpacity = 0.82;
    static constexpr double shadowBlur = 10;
    static QMarginsF padding() { return QMarginsF(20, 9, 20, 9); }
    static QPointF shadowOffset() { return QPointF(0, 1); }
    static QFont font(const QFont& base);
    static QColor foreground();
    static QColor fill();
    static QColor shadow();
};

// The on-canvas status pill: a dark capsule with one line of semibold text, accent
// coloured (after a spinner) while a batch export runs.
struct StatusPillLook {
    static constexpr double fontSize = 12;
    static constexpr double spacing = 6;
    static constexpr double spinnerSize = 14;
    static QMarginsF padding() { return QMarginsF(10, 5, 10, 5); }
    static QFont font(const QFont& base);
    static QColor fill();
    static QColor text(bool busy);
};

// Strokes `path` inside its edge: the caller passes the path of the shape already
// inset by half the border width.
void strokeInside(QPainter& painter, const QPainterPath& insetPath, const ChromeBorder& border);

} // namespace vesk
