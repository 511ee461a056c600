/*
 * Draws the histogram panel in panel-local coordinates. It paints a dark rounded background, then
 * the luminance area, then the red, green and blue areas added with the Plus composition mode,
 * then a grid and frame, the axis labels and an optional clipping read-out. areaPath turns one
 * channel's counts into a closed polygon scaled to its peak. percentText formats the clip
 * fractions through the localized formatter. The painter's state is saved on entry and restored at
 * the end, so the translation and composition changes made here never reach the caller.
 */
#include "App/Canvas/HistogramOverlay.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>

#include "Localization/L10n.h"

namespace vesk {

namespace {

// The pixel size is rounded to whole pixels and never goes below 1, so a tiny or zero size still
// yields a font.
QFont fontOf(double pixels, bool monospaced, QFont::Weight weight = QFont::Normal) {
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

// Written as !(v > 0) so that NaN and negatives both give 0; for example 0.1234 gives 12.34 and
// 1.5 gives 100.
double clampedPercent(double fraction) {
    double v = fraction * 100;
    if (!(v > 0)) return 0;
    return std::min(v, 100.0);
}

} // namespace

QSizeF HistogramOverlay::panelSize() {
    // Padding on both sides, and vertically the plot, the labels and the read-out with one spacing
    // between each: 220 + 16 = 236 wide, 72 + 2 + 10 + 2 + 14 + 16 = 116 tall.
    return {panelWidth + 2 * padding, plotHeight + spacing + axisLabelHeight + spacing + readoutHeight + 2 * padding};
}

std::string HistogramOverlay::percentText(double fraction) {
    // Falls back to "0.0%" when the localized format yields no value.
    return L10n::checkedFormat("%.1f%%", {clampedPercent(fraction)}).value_or("0.0%");
}

QPainterPath HistogramOverlay::areaPath(const std::vector<std::int64_t>& values, std::int64_t peak, QSizeF size) {
    QPainterPath path;
    double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0) || values.empty()) return path;
    const double n = double(values.size());
    // x is scaled by n − 1 so that the last value lands on the right edge; with 256 values in 220
    // points, index 255 sits at 255 × 220 / 255 = 220. A single value uses 1 and sits at x = 0.
    const double d = values.size() == 1 ? 1 : n - 1;
    // A peak below 1 counts as 1, so a zero peak never divides by zero; values above the peak are
    // capped at the top of the plot.
    const double p = double(std::max<std::int64_t>(peak, 1));
    // The outline starts and ends on the bottom corners, so the fill closes along the baseline.
    path.moveTo(0, h);
    for (std::size_t i = 0; i < values.size(); ++i) {
        double c = double(values[i]) / p;
        if (!(c > 0)) c = 0;
        c = std::min(c, 1.0);
        path.lineTo(double(i) * w / d, h - h * c);
    }
    path.lineTo(w, h);
    path.closeSubpath();
    return path;
}

void HistogramOverlay::paint(QPainter& painter, const image::HistogramData& data, bool showClipping) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QSizeF panel = panelSize();
    QRectF bg(0, 0, panel.width(), panel.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(bg, 8, 8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 0.5));
    painter.drawRoundedRect(bg.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);

    // The plot.
    const QSizeF plot(panelWidth, plotHeight);
    painter.translate(padding, padding);
    painter.setPen(Qt::NoPen);
    painter.fillPath(areaPath(data.luma, data.lumaPeak(), plot), QColor::fromRgbF(1, 1, 1, 0.22f));
    // Plus adds each channel's colour onto what is already there, so where channels overlap the
    // fill tends to white; the luminance area is drawn before this switch with normal blending.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.fillPath(areaPath(data.red, data.redPeak(), plot), QColor::fromRgbF(1.0f, 0.18f, 0.18f, 0.55f));
    painter.fillPath(areaPath(data.green, data.greenPeak(), plot), QColor::fromRgbF(0.18f, 1.0f, 0.27f, 0.55f));
    painter.fillPath(areaPath(data.blue, data.bluePeak(), plot), QColor::fromRgbF(0.28f, 0.45f, 1.0f, 0.60f));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const double w = plot.width(), h = plot.height();
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10f), 0.5));
    for (double f : {0.25, 0.5, 0.75}) {
        // Rounding and then adding 0.5 centres the half-point line on a pixel column; for example
        // 0.25 of 220 gives x = 55.5.
        double x = std::round(w * f) + 0.5;
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.22f), 1));
    // The frame lines are inset by half their 1-point width so they stay inside the plot.
    painter.drawLine(QPointF(0.5, 0), QPointF(0.5, h));
    painter.drawLine(QPointF(w - 0.5, 0), QPointF(w - 0.5, h));
    painter.drawLine(QPointF(0.5, h - 0.5), QPointF(w - 0.5, h - 0.5));

    // The axis labels.
    double y = plotHeight + spacing;
    painter.setFont(fontOf(8, true));
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.4f));
    QRectF labels(0, y, panelWidth, axisLabelHeight);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(labels, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("128"));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("255"));

    // The clipping read-out keeps its place when hidden.
    y += axisLabelHeight + spacing;
    if (showClipping) {
        struct Label {
            const char* key;
            const char* comment;
            double fraction;
            QColor tint;
        };
        const Label labelsOut[] = {
            {"Shadows", "Histogram clipped shadows label", data.shadowClipFraction,
             QColor::fromRgbF(0.4f, 0.55f, 1.0f)},
            {"Highlights", "Histogram clipped highlights label", data.highlightClipFraction,
             QColor::fromRgbF(1.0f, 0.35f, 0.35f)},
        };
        double x = 0;
        for (const Label& l : labelsOut) {
            double cy = y + readoutHeight / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(l.tint);
            painter.drawEllipse(QRectF(x, cy - 3, 6, 6));
            // The label text starts past the 6-point dot and a 4-point gap.
            x += 6 + 4;
            QFont text = fontOf(9, false);
            painter.setFont(text);
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.55f));
            QString name = QString::fromStdString(L10n::tr(l.key, l.comment));
            double nameW = QFontMetricsF(text).horizontalAdvance(name);
            // Each text box is sized from the measured width and x advances past it, so the name
            // and the percentage follow each other whatever the length of the translation.
            painter.drawText(QRectF(x, y, nameW + 1, readoutHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
            x += nameW + 4;
            QFont mono = fontOf(9, true);
            painter.setFont(mono);
            // A fraction that clamps to zero (NaN included) is drawn in neutral grey instead of
            // the channel's tint.
            painter.setPen(clampedPercent(l.fraction) > 0 ? l.tint : QColor::fromRgbF(1, 1, 1, 0.45f));
            QString pct = QString::fromStdString(percentText(l.fraction));
            double pctW = QFontMetricsF(mono).horizontalAdvance(pct);
            painter.drawText(QRectF(x, y, pctW + 1, readoutHeight), Qt::AlignLeft | Qt::AlignVCenter, pct);
            // Ten points separate the shadows group from the highlights group.
            x += pctW + 10;
        }
    }
    painter.restore();
}

} // namespace vesk
