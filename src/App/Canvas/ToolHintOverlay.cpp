/*
 * Draws a hint pill for the armed canvas tool near the bottom of the image area. hintText picks
 * one localized line per tool in a fixed priority, with the spot tool's text supplied by the host;
 * paint measures that text and draws it white on a rounded translucent black pill.
 */
#include "App/Canvas/ToolHintOverlay.h"

#include <QFontMetricsF>
#include <QPainter>

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"
#include "Localization/L10n.h"

namespace vesk {

std::optional<std::string> ToolHintOverlay::hintText(const CanvasToolFlags& t, const std::string& spotHint) {
    // The tools' own order; the modes exclude each other, so one hint shows at most.
    if (t.cropping) return L10n::tr("Drag to move · corners/edges to resize", "Preview crop hint");
    if (t.placingEye) return L10n::tr("Click the animal's eye to place a brighten mask", "Preview tool hint");
    if (t.samplingWB) return L10n::tr("Click a neutral gray/white area to set white balance", "Preview tool hint");
    if (t.samplingRangeColor)
        return L10n::tr("Click a colour to restrict this mask to similar colours", "Preview tool hint");
    if (t.placingSharpenObject) return L10n::tr("Click an object to sharpen just it", "Preview tool hint");
    if (t.placingSpot) return spotHint;
    return std::nullopt;
}

void ToolHintOverlay::paint(QPainter& p) {
    const CanvasToolFlags tools = host_.tools();
    // The host's spot hint is fetched only while the spot tool is armed.
    const auto text = hintText(tools, tools.placingSpot ? host_.spotRemovalHint() : std::string());
    if (!text) return;
    const RectF& pane = imageRect();
    const QFont font = canvas::systemFont(12);
    const QFontMetricsF fm(font);
    const QString s = canvas::qs(*text);
    // The pill pads the text by 10 points on each side and 6 above and below: a 180-point text
    // gives a 200-point pill centred on the pane, and a 28-point pill on a 600-point pane spans y
    // 550 to 578.
    const double w = fm.horizontalAdvance(s) + 20, h = fm.height() + 12;
    const QRectF r(pane.x + pane.width / 2 - w / 2, pane.y + pane.height - 22 - h, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(font);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.6f));
    p.drawRoundedRect(r, 7, 7);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, s);
    p.restore();
}

} // namespace vesk
