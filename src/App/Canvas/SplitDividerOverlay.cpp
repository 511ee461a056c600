/*
 * Draws the split compare's divider and turns a drag on it into a new split fraction on the host.
 * paint draws a translucent line image snapped to device pixels, then a white knob with a soft
 * shadow and a double arrow at the image's vertical middle. hitTest takes points within half of
 * grabWidth of the line and within the image's height. press records the pointer and calls change,
 * which reads the host's fraction once per drag and derives every later fraction from that start
 * and the pointer's horizontal displacement. release and cancel clear both values, so the next
 * drag captures a fresh start.
 */
#include "App/Canvas/SplitDividerOverlay.h"

#include <QPainter>
#include <QWidget>

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"

namespace vesk {

namespace {

// A left-right double arrow.
void drawLeftRightArrow(QPainter& p, QPointF c, double size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(Qt::black, size * 0.18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    double half = size / 2, head = size * 0.3;
    p.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
    p.drawPolyline(QPolygonF({QPointF(c.x() - half + head, c.y() - head), QPointF(c.x() - half, c.y()),
                              QPointF(c.x() - half + head, c.y() + head)}));
    p.drawPolyline(QPolygonF({QPointF(c.x() + half - head, c.y() - head), QPointF(c.x() + half, c.y()),
                              QPointF(c.x() + half - head, c.y() + head)}));
    p.restore();
}

} // namespace

double SplitDividerOverlay::dividerX() const {
    return CanvasGeometry::dividerX(imageRect(), host_.splitDividerFraction());
}

void SplitDividerOverlay::paint(QPainter& p) {
    const RectF& r = imageRect();
    const double x = dividerX();
    const qreal dpr = canvas_.devicePixelRatioF();
    const QRectF a = canvas::aligned(r, dpr);
    p.save();
    // The line on whole device pixels, drawn as a small picture: a tall translucent
    // fill blends row by row through the slow general path.
    const double left = std::round((x - 1) * dpr) / dpr;
    const QSize lineSize(int(std::lround(2 * dpr)), int(std::lround(a.height() * dpr)));
    // The image is rebuilt only when the ratio or the image height changes its pixel size, so
    // ordinary repaints reuse it.
    if (line_.size() != lineSize) {
        line_ = QImage(lineSize, QImage::Format_ARGB32_Premultiplied);
        line_.fill(QColor::fromRgbF(1, 1, 1, 0.9f));
        line_.setDevicePixelRatio(dpr);
    }
    p.drawImage(QPointF(left, a.top()), line_);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF knob(x, viewmath::midY(r));
    // Three rings of alpha 0.4/3 with radii 11.7, 12.4 and 13.1 overlap, so the shadow darkens
    // toward the knob's 11-point edge.
    for (int i = 3; i >= 1; --i) { // a soft shadow
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(0.4 / 3)));
        p.drawEllipse(knob, 11 + i * 0.7, 11 + i * 0.7);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(knob, 11, 11);
    drawLeftRightArrow(p, knob, 10);
    p.restore();
}

bool SplitDividerOverlay::hitTest(QPointF p) const {
    const RectF& r = imageRect();
    // With grabWidth 44, the hit band reaches 22 points either side of the line, and both vertical
    // bounds are inclusive.
    return std::abs(p.x() - dividerX()) <= grabWidth / 2 && p.y() >= r.y && p.y() <= viewmath::maxY(r);
}

void SplitDividerOverlay::press(QPointF point) {
    pressAt_ = point;
    change(point);
}

void SplitDividerOverlay::cancel() {
    pressAt_.reset();
    startFraction_.reset();
}

void SplitDividerOverlay::change(QPointF point) {
    if (!pressAt_) return;
    const RectF& r = imageRect();
    // A zero or NaN width gives no usable scale, so the drag leaves the fraction as it is.
    if (!(r.width > 0)) return;
    // The first change of a drag, the one press makes, captures the start; cancel clears it for
    // the next drag.
    if (!startFraction_) startFraction_ = host_.splitDividerFraction();
    auto v = CanvasGeometry::draggedFraction(*startFraction_, point.x() - pressAt_->x(), r.width);
    // No result, or an unchanged fraction, makes no call to the host.
    if (v && *v != host_.splitDividerFraction()) host_.setSplitDividerFraction(*v);
}

} // namespace vesk
