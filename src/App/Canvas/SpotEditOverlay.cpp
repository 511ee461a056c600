/*
 * Lays out the recipe's spots on the canvas, draws their handles, and edits a spot while one of
 * its handles is dragged. toPane and toFull convert between base-image points and canvas points
 * through the host's crop mapping. visibleSpots builds the per-spot geometry that both paint and
 * grabAt use. press stores the grabbed handle in grab_ and opens an edit gesture; move applies
 * each pointer position to the spot; release and cancel close the gesture. apply writes through
 * host_.updateSpot at once, so the recipe changes on every move.
 */
#include "App/Canvas/SpotEditOverlay.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "App/Canvas/CanvasHost.h"
#include "Editor/Viewport/SpotHandleGeometry.h"

namespace vesk {

namespace {

bool withinDisc(QPointF p, PointF centre, double diameter) {
    double dx = p.x() - centre.x, dy = p.y() - centre.y;
    // Compares squared distances against the squared radius: a 22-point hit diameter accepts
    // points up to 11 points from the centre, edge included.
    return dx * dx + dy * dy <= diameter * diameter / 4;
}

void drawHandle(QPainter& painter, PointF at, bool hollow, double visual) {
    QRectF r(at.x - visual / 2, at.y - visual / 2, visual, visual);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hollow ? QColor(0, 0, 0, 102) : QColor(Qt::white));
    painter.drawEllipse(r);
    QPen pen(QColor(0, 0, 0, 153), 1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(r);
}

} // namespace

CanvasGeometry::Mapping SpotEditOverlay::mapping() const {
    return CanvasGeometry::Mapping::of(host_.recipe(), host_.baseAspect());
}

NormRect SpotEditOverlay::crop() const { return host_.tools().cropping ? NormRect::full() : host_.recipe().crop.rect; }

PointF SpotEditOverlay::toPane(const NormPoint& p) const {
    const RectF& rect = imageRect();
    NormRect c = crop();
    // A crop with no width or height cannot be mapped, so every point falls on the rectangle's
    // centre.
    if (c.w > 0 && c.h > 0) {
        PointF f = mapping().fraction(p, c);
        return {rect.x + f.x * rect.width, rect.y + f.y * rect.height};
    }
    return {viewmath::midX(rect), viewmath::midY(rect)};
}

NormPoint SpotEditOverlay::toFull(PointF p) const {
    return CanvasGeometry::basePoint(p, crop(), imageRect(), mapping());
}

double SpotEditOverlay::paneRadius(double spotRadius) const {
    NormRect c = crop();
    const RectF& rect = imageRect();
    return SpotHandleGeometry::paneRadius(spotRadius, host_.baseAspect(), c.w, c.h, rect.width, rect.height,
                                          host_.recipe().crop.orientation);
}

std::vector<SpotEditOverlay::SpotView> SpotEditOverlay::visibleSpots() const {
    std::vector<SpotView> out;
    NormRect c = crop();
    // An empty crop yields no spots at all, so paint and grabAt then see nothing.
    if (!(c.w > 0) || !(c.h > 0)) return out;
    const RectF& rect = imageRect();
    for (const SpotEdit& spot : host_.recipe().spots) {
        PointF t = toPane(spot.target);
        // The comparisons are strict: with the image starting at x = 0, a target at x = −39 is
        // kept and one at x = −40 is dropped.
        bool near = rect.x - offImageMargin < t.x && t.x < viewmath::maxX(rect) + offImageMargin &&
                    rect.y - offImageMargin < t.y && t.y < viewmath::maxY(rect) + offImageMargin;
        if (!near) continue;
        SpotView v;
        v.id = spot.id;
        v.target = t;
        v.source = toPane(spot.source);
        v.radius = paneRadius(spot.radius);
        // Small spots still get an 8-point ring, and the knob sits at least 14 points right of the
        // target: a 3-point radius gives an 8-point ring and the knob at t.x + 14.
        v.ringDiameter = std::max(2 * v.radius, minRingDiameter);
        v.knob = {t.x + std::max(v.radius, minKnobOffset), t.y};
        out.push_back(std::move(v));
    }
    return out;
}

void SpotEditOverlay::paint(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const SpotView& v : visibleSpots()) {
        QPen link(QColor(255, 255, 255, 77), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.setPen(link);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(v.target.x, v.target.y), QPointF(v.source.x, v.source.y));

        double d = v.ringDiameter;
        QPen sourcePen(QColor(255, 255, 255, 140), 1.2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        sourcePen.setDashPattern({4 / 1.2, 3 / 1.2}); // Qt dashes are in units of the line width
        painter.setPen(sourcePen);
        painter.drawEllipse(QRectF(v.source.x - d / 2, v.source.y - d / 2, d, d));
        QPen targetPen(QColor(255, 255, 255, 230), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.setPen(targetPen);
        painter.drawEllipse(QRectF(v.target.x - d / 2, v.target.y - d / 2, d, d));

        // Drawn source, knob, target, so the target lands on top, matching the order grabAt tests
        // handles in.
        drawHandle(painter, v.source, true, 11);
        drawHandle(painter, v.knob, false, 9);
        drawHandle(painter, v.target, false, 11);
    }
    painter.restore();
}

std::optional<SpotEditOverlay::Grab> SpotEditOverlay::grabAt(QPointF p) const {
    auto spots = visibleSpots();
    // Later spots lie on top; within a spot the target handle is topmost, then the knob.
    for (auto it = spots.rbegin(); it != spots.rend(); ++it) {
        // Each grab records the target's canvas position at press, which the knob later measures
        // its radius from.
        if (withinDisc(p, it->target, handleHitDiameter)) return Grab{it->id, Part::target, it->target};
        if (withinDisc(p, it->knob, handleHitDiameter)) return Grab{it->id, Part::knob, it->target};
        if (withinDisc(p, it->source, handleHitDiameter)) return Grab{it->id, Part::source, it->target};
    }
    return std::nullopt;
}

bool SpotEditOverlay::hitTest(QPointF point) const { return grabAt(point).has_value(); }

void SpotEditOverlay::press(QPointF point) {
    grab_ = grabAt(point);
    if (!grab_) return;
    // The gesture opens only when a handle was hit; cancel closes it only while grab_ is set, so
    // each begin gets exactly one end.
    host_.beginEditGesture();
    // Applying the press point at once moves the handle under the pointer, even when the grab was
    // off centre.
    apply(point);
}

void SpotEditOverlay::move(QPointF point) {
    if (grab_) apply(point);
}

void SpotEditOverlay::release(QPointF) { cancel(); }

void SpotEditOverlay::cancel() {
    if (!grab_) return;
    grab_.reset();
    host_.endEditGesture();
}

void SpotEditOverlay::apply(QPointF point) {
    const Grab g = *grab_;
    auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    switch (g.part) {
    case Part::source: {
        // Only the source moves; each coordinate is clamped into the unit square.
        NormPoint q = toFull({point.x(), point.y()});
        host_.updateSpot(g.id, [&](SpotEdit& s) { s.source = NormPoint(clamp01(q.x), clamp01(q.y)); });
        break;
    }
    case Part::target: {
        NormPoint raw = toFull({point.x(), point.y()});
        NormPoint q(clamp01(raw.x), clamp01(raw.y));
        host_.updateSpot(g.id, [&](SpotEdit& s) {
            // The source moves by the same offset as the clamped target: with the target going
            // from 0.5 to 0.6, a source at 0.95 would reach 1.05 and is clamped to 1.0.
            s.source = NormPoint(clamp01(s.source.x + (q.x - s.target.x)), clamp01(s.source.y + (q.y - s.target.y)));
            s.target = q;
        });
        break;
    }
    case Part::knob: {
        // The radius follows the pointer's distance in canvas points from the target at press, not
        // from the knob, and SpotHandleGeometry converts that distance into a spot radius.
        double dist = std::hypot(point.x() - g.targetAtPress.x, point.y() - g.targetAtPress.y);
        NormRect c = crop();
        const RectF& rect = imageRect();
        double r = SpotHandleGeometry::radius(dist, host_.baseAspect(), c.w, c.h, rect.width, rect.height,
                                              host_.recipe().crop.orientation);
        host_.updateSpot(g.id, [&](SpotEdit& s) { s.radius = r; });
        break;
    }
    }
}

} // namespace vesk
