/*
 * Draws a rounded dark pill with white text at the bottom-right of the image rectangle whenever
 * the host has comparison badge text, and draws nothing when it has none.
 */
#include "App/Canvas/ComparisonBadgeOverlay.h"

#include <QFontMetricsF>
#include <QPainter>

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"

namespace vesk {

void ComparisonBadgeOverlay::paint(QPainter& p) {
    const auto text = host_.comparisonBadgeText();
    if (!text) return;
    const RectF& pane = imageRect();
    const QFont font = canvas::systemFont(12, QFont::DemiBold);
    const QFontMetricsF fm(font);
    const QString s = canvas::qs(*text);
    // The text gets 12 points of padding on each side and 7 above and below, and a radius of half
    // the height rounds the ends fully: text 60 wide and 16 high gives an 84 × 30 pill with radius
    // 15.
    const double w = fm.horizontalAdvance(s) + 24, h = fm.height() + 14;
    // The right and bottom edges sit insets_.trailing and insets_.bottom inside the pane's right
    // and bottom edges.
    const QRectF r(pane.x + pane.width - insets_.trailing - w, pane.y + pane.height - insets_.bottom - h, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    p.drawRoundedRect(r, h / 2, h / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, s);
    p.restore();
}

} // namespace vesk
