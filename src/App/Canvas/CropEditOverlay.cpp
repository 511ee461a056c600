/*
 * Lays the recipe's crop out on the image rectangle through the crop orientation, paints the
 * decoration and grips, and turns pointer drags into crop edits. hitTest and press share dragAt,
 * so a press is accepted only where a grip or the move area lies. press opens an edit gesture on
 * the host, move reapplies the drag, and release or cancel closes the gesture once. Canvas points
 * are normalised to the image rectangle and mapped into the unoriented crop frame for editing,
 * while handles named in that frame are mapped back to find where they show.
 */
#include "App/Canvas/CropEditOverlay.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "App/Canvas/CanvasHost.h"

namespace vesk {

namespace {

QRectF toQ(const RectF& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The bounds are inclusive: with side 30 and centre (100, 100), the point (115, 85) still hits.
bool inSquare(QPointF p, PointF centre, double side) {
    return std::abs(p.x() - centre.x) <= side / 2 && std::abs(p.y() - centre.y) <= side / 2;
}

} // namespace

RectF CropEditOverlay::cropPane() const {
    const CropSpec& crop = host_.recipe().crop;
    return crop.orientation.displayedPaneRect(crop.rect, imageRect());
}

// The fixed aspect is divided by the host's base aspect so that it is expressed in unit-square
// terms. A square crop (1) on a 1.5 base gives about 0.667. A missing, non-finite or non-positive
// aspect means free, and an unusable base aspect falls back to 1.
std::optional<double> CropEditOverlay::normAspect() const {
    const auto& aspect = host_.recipe().crop.aspect;
    if (!aspect || !std::isfinite(*aspect) || !(*aspect > 0)) return std::nullopt;
    double b = host_.baseAspect();
    if (!std::isfinite(b) || !(b > 0)) b = 1;
    return *aspect / b;
}

NormPoint CropEditOverlay::basePointer(PointF p) const {
    const RectF& rect = imageRect();
    // A zero-size rectangle yields 0 rather than a division by zero. With x 100 and width 400, a
    // pointer at 300 gives u = 0.5. Points outside the image give values outside 0…1.
    double u = rect.width > 0 ? (p.x - rect.x) / rect.width : 0;
    double v = rect.height > 0 ? (p.y - rect.y) / rect.height : 0;
    return host_.recipe().crop.orientation.croppedPoint(NormPoint(u, v));
}

SizeF CropEditOverlay::baseTranslation(SizeF t) const {
    const RectF& rect = imageRect();
    // This is the same normalisation as basePointer but without the origin offset, because a
    // translation has no position.
    SizeF d{rect.width > 0 ? t.width / rect.width : 0, rect.height > 0 ? t.height / rect.height : 0};
    return host_.recipe().crop.orientation.croppedDelta(d);
}

NormPoint CropEditOverlay::displayedUnit(CropHandleGeometry::Handle h) const {
    PointF unit = CropHandleGeometry::unit(h);
    return host_.recipe().crop.orientation.displayedPoint(NormPoint(unit.x, unit.y));
}

PointF CropEditOverlay::gripCenter(CropHandleGeometry::Handle h) const {
    RectF c = cropPane();
    NormPoint u = displayedUnit(h);
    // For example, a crop pane (50, 40, 200, 100) with displayed unit (1, 0) puts the grip at
    // (250, 40).
    return {c.x + u.x * c.width, c.y + u.y * c.height};
}

bool CropEditOverlay::hasMoveArea() const {
    const NormRect& r = host_.recipe().crop.rect;
    // The 0.999 tolerance treats a crop within rounding of the full frame as uncropped. It then
    // has no move area, so a press inside falls through to the layers below.
    return r.w < 0.999 || r.h < 0.999;
}

void CropEditOverlay::paintDecoration(QPainter& painter, const RectF& paneRect, const CropSpec& crop,
                                      CropOverlayKind kind) {
    RectF shown = crop.orientation.displayedPaneRect(crop.rect, paneRect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shade;
    // Odd-even filling of the pane and crop rectangles leaves the crop's inside unfilled, so only
    // the outside is darkened to half black.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(toQ(paneRect));
    shade.addRect(toQ(shown));
    painter.fillPath(shade, QColor(0, 0, 0, 128));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawRect(toQ(shown));
    auto segments = CropOverlayGeometry::segments(kind, shown);
    if (!segments.empty()) {
        QPainterPath guides;
        for (const auto& s : segments) {
            guides.moveTo(s.start.x, s.start.y);
            guides.lineTo(s.end.x, s.end.y);
        }
        painter.setPen(QPen(QColor(255, 255, 255, 77), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPath(guides);
    }
    painter.restore();
}

void CropEditOverlay::paint(QPainter& painter) {
    paintDecoration(painter, imageRect(), host_.recipe().crop, host_.cropOverlayKind());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Grips are painted after the decoration so they lie over the border. Corner grips are 13
    // points and edge grips 15, both smaller than the 30-point hit square.
    for (CropHandleGeometry::Handle h : CropHandleGeometry::allHandles) {
        PointF c = gripCenter(h);
        double side = CropHandleGeometry::isCorner(h) ? cornerGripSide : edgeGripSide;
        QRectF r(c.x - side / 2, c.y - side / 2, side, side);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(QColor(0, 0, 0, 166), 1));
        painter.drawRoundedRect(r, 2, 2);
    }
    painter.restore();
}

std::optional<CropEditOverlay::Drag> CropEditOverlay::dragAt(QPointF p) const {
    // Handles are searched in reverse paint order, so where grips overlap on a small crop, the one
    // drawn on top wins. Grips are checked before the move area, so a press on the border resizes
    // rather than moves.
    const auto& handles = CropHandleGeometry::allHandles;
    for (auto it = handles.rbegin(); it != handles.rend(); ++it)
        if (inSquare(p, gripCenter(*it), gripHitSide)) return Drag{*it, {p.x(), p.y()}, false, {}};
    if (hasMoveArea()) {
        RectF c = cropPane();
        // The area is at least 1 point wide and high, so a degenerate crop still has somewhere to
        // press.
        double w = std::max(c.width, 1.0), h = std::max(c.height, 1.0);
        double cx = viewmath::midX(c), cy = viewmath::midY(c);
        if (std::abs(p.x() - cx) <= w / 2 && std::abs(p.y() - cy) <= h / 2)
            return Drag{std::nullopt, {p.x(), p.y()}, false, {}};
    }
    return std::nullopt;
}

bool CropEditOverlay::hitTest(QPointF point) const { return dragAt(point).has_value(); }

void CropEditOverlay::press(QPointF point) {
    drag_ = dragAt(point);
    if (!drag_) return;
    // Every accepted press begins a gesture. A grip press applies at once, so the edge jumps to
    // the pointer, while a move-area press waits for the threshold.
    host_.beginEditGesture();
    if (drag_->handle) apply(point);
}

void CropEditOverlay::move(QPointF point) {
    if (drag_) apply(point);
}

// Releasing and cancelling share one path, so endEditGesture runs exactly once per begun gesture,
// and never when no drag is held.
void CropEditOverlay::release(QPointF) { cancel(); }

void CropEditOverlay::cancel() {
    if (!drag_) return;
    drag_.reset();
    host_.endEditGesture();
}

void CropEditOverlay::apply(QPointF point) {
    Drag& d = *drag_;
    if (d.handle) {
        NormPoint p = basePointer({point.x(), point.y()});
        // A resize starts from the crop currently in the recipe and needs only the absolute
        // pointer position.
        host_.setCropRect(CropHandleGeometry::resize(host_.recipe().crop.rect, *d.handle, p.x, p.y, normAspect()));
        return;
    }
    SizeF t{point.x() - d.pressAt.x, point.y() - d.pressAt.y};
    if (!d.moving) {
        // With a press at (100, 100), a pointer at (101, 101) is 1.41 points away and is ignored;
        // at (103, 100) the move starts.
        if (std::hypot(t.width, t.height) < moveThreshold) return;
        d.moving = true;
        // The crop is captured when the threshold is crossed, and each later offset is measured
        // from the press. Clamping at an image edge therefore never accumulates.
        d.moveStart = host_.recipe().crop.rect;
    }
    SizeF delta = baseTranslation(t);
    host_.setCropRect(CropHandleGeometry::move(d.moveStart, delta.width, delta.height));
}

} // namespace vesk
