#pragma once
// The floating histogram panel: luminance and the three channels as overlapping filled
// areas (the channels added together, so overlaps tend to white), a grid, the axis
// labels 0, 128 and 255, and the clipped shadows and highlights read-out.

#include <cstdint>
#include <string>
#include <vector>

#include <QPainterPath>
#include <QSizeF>

#include "Platform/Image/Histogram.h"

class QPainter;

namespace vesk {

struct HistogramOverlay {
    static constexpr double panelWidth = 220;
    static constexpr double plotHeight = 72;
    static constexpr double readoutHeight = 14;
    static constexpr double padding = 8;
    static constexpr double spacing = 2;
    static constexpr double axisLabelHeight = 10;

    // The panel's whole size, padding included.
    static QSizeF panelSize();
    // Draws the panel with its top-left corner at the painter's origin.
    static void paint(QPainter& painter, const image::HistogramData& data, bool showClipping);

    // The filled area of one channel in a plot of `size`; empty when there is nothing
    // to draw.
    static QPainterPath areaPath(const std::vector<std::int64_t>& values, std::int64_t peak, QSizeF size);
    // "12.3%": the fraction in percent clamped to 0...100 (NaN as 0), one decimal.
    static std::string percentText(double fraction);
};

} // namespace vesk
