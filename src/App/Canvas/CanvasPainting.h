#pragma once
// Small drawing helpers the canvas and its overlays share.

#include <algorithm>
#include <cmath>
#include <string>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPaintDevice>
#include <QPointF>
#include <QRect>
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

// A colour filled over a large area in bands of rows, with the same pixels as one fill.
// The raster painter hands the rows of one large fill to its thread pool and waits for
// them; during a drag the pool's threads queue for a processor behind the render
// threads, and the interface thread waits with them. A band of fewer than about a
// hundred device rows is blended on the calling thread, well under a millisecond for a
// whole window.
inline void fillInBands(QPainter& p, const QRect& r, const QColor& colour) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    const int rows = std::max(1, int(64 / std::max<qreal>(1.0, dpr))); // logical rows per band
    for (int y = r.top(); y <= r.bottom(); y += rows)
        p.fillRect(QRect(r.left(), y, r.width(), std::min(rows, r.bottom() + 1 - y)), colour);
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
