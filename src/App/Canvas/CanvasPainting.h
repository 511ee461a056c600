#pragma once
// Small drawing helpers the canvas and its overlays share.

#include <algorithm>
#include <cmath>
#include <string>

#include <QApplication>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "Editor/Viewport/PointF.h"

namespace vesk::canvas {

inline QRectF toQ(const RectF& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The rectangle with its edges on the device pixel grid, so that pictures and the clips
// around them cover the same pixel rows and columns.
inline QRectF aligned(const RectF& r, qreal dpr) {
    double x0 = std::round(r.x * dpr), y0 = std::round(r.y * dpr);
    double x1 = std::round((r.x + r.width) * dpr), y1 = std::round((r.y + r.height) * dpr);
    return QRectF(x0 / dpr, y0 / dpr, (x1 - x0) / dpr, (y1 - y0) / dpr);
}

inline double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The application's font at `pixels` logical pixels.
inline QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace vesk::canvas
