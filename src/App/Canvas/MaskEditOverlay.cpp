/*
 * Draws and drives the on-canvas editing of the selected mask. A radial mask gets its outline with
 * centre, resize and rotation handles. A linear mask gets its line, perpendicular guides and three
 * handles; subject and person masks get a focus pin, and brush masks turn the whole image into a
 * brush sheet. Points move between the full-image normalized space the recipe stores and pane
 * coordinates, through the crop and the host's mapping. A press picks the topmost handle or, for a
 * brush mask, starts a pending stroke; moves feed the host's live drag geometry or brush points.
 * Release or cancel ends the drag and commits a handle drag through endMaskDrag.
 */
#include "App/Canvas/MaskEditOverlay.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"
#include "App/Design/Symbols.h"
#include "Editor/Viewport/ZoomGeometry.h"
#include "Engine/Recipe/MaskOverlayGeometry.h"
#include "Localization/L10n.h"

namespace vesk {

namespace R = RadialMaskOverlayGeometry;
namespace L = LinearMaskOverlayGeometry;

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Keeps a point on the photo in full-image normalized coordinates.
NormPoint clamped(const NormPoint& p) { return NormPoint(clamp01(p.x), clamp01(p.y)); }
QPointF q(PointF p) { return {p.x, p.y}; }
L::Point lp(PointF p) { return {p.x, p.y}; }

// True inside or on the circle of the handle's diameter around its centre; comparing squared
// distances avoids a square root.
bool withinHandle(QPointF p, PointF centre) {
    const double dx = p.x() - centre.x, dy = p.y() - centre.y;
    const double r = MaskEditOverlay::handleDiameter / 2;
    return dx * dx + dy * dy <= r * r;
}

QRectF handleRect(PointF at) {
    const double d = MaskEditOverlay::handleDiameter;
    return QRectF(at.x - d / 2, at.y - d / 2, d, d);
}

// Hollow handles (the radial rotation knob and the linear end) get a translucent dark fill instead
// of white.
void drawHandle(QPainter& p, PointF at, bool hollow) {
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.6f), 1));
    p.setBrush(hollow ? QColor::fromRgbF(0, 0, 0, 0.35f) : QColor(Qt::white));
    p.drawEllipse(handleRect(at));
}

void drawMoveHandle(QPainter& p, PointF at) {
    drawHandle(p, at, false);
    // The symbol at the size of the bold 8-point glyph.
    const double side = 10;
    // The symbol is rendered at the target device's pixel ratio, or at 1 without a device; a null
    // symbol leaves only the white circle.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage symbol = renderSymbol("arrow.up.and.down.and.arrow.left.and.right", QSizeF(side, side),
                                 QColor::fromRgbF(0, 0, 0, 0.8f), dpr);
    if (!symbol.isNull()) p.drawImage(QRectF(at.x - side / 2, at.y - side / 2, side, side), symbol);
}

// A missing segment draws nothing; without dashes the guide is a solid line.
void drawGuide(QPainter& p, const std::optional<L::Segment>& s, double opacity, std::optional<QList<qreal>> dashes) {
    if (!s) return;
    QPen pen(QColor::fromRgbF(1, 1, 1, float(opacity)), 1, Qt::SolidLine, Qt::FlatCap);
    if (dashes) pen.setDashPattern(*dashes); // in units of the 1-point line width
    p.setPen(pen);
    p.drawLine(QPointF(s->first.x, s->first.y), QPointF(s->second.x, s->second.y));
}

} // namespace

void MaskEditOverlay::setInteractive(bool interactive) {
    if (interactive_ == interactive) return;
    interactive_ = interactive;
    // Leaving interactive mode ends any running drag, and a handle drag is committed where it
    // stands.
    if (!interactive_) cancel();
}

// ---- Mapping ---------------------------------------------------------------------------------

CanvasGeometry::Mapping MaskEditOverlay::mapping() const {
    return CanvasGeometry::Mapping::of(host_.recipe(), host_.baseAspect());
}

// While cropping, the pane shows the whole uncropped image, so the full rectangle replaces the
// recipe's crop in every mapping.
NormRect MaskEditOverlay::crop() const { return host_.tools().cropping ? NormRect::full() : host_.recipe().crop.rect; }

PointF MaskEditOverlay::toPane(const NormPoint& p) const {
    const RectF& rect = imageRect();
    const NormRect c = crop();
    // A crop without width or height maps every point to the pane's centre.
    if (!(c.w > 0) || !(c.h > 0)) return {viewmath::midX(rect), viewmath::midY(rect)};
    return ZoomGeometry::panePoint(mapping().fraction(p, c), rect);
}

NormPoint MaskEditOverlay::toFull(PointF p) const {
    const RectF& rect = imageRect();
    // Without a drawable image rectangle, any pane point maps to the image centre.
    if (!(rect.width > 0) || !(rect.height > 0)) return NormPoint::center();
    const PointF f = ZoomGeometry::imageFraction(p, rect);
    return mapping().toBase(f.x, f.y, crop());
}

double MaskEditOverlay::rotationExtension() const {
    const double h = crop().h, paneH = imageRect().height;
    // Turns the fixed reach in points into a fraction of the full image's height: the pane shows
    // crop height h over paneH points, so with h = 0.5 and a 500-point pane a reach r becomes r /
    // 1000. When either height is unusable, 0.04 is used.
    if (std::isfinite(h) && h > 0 && std::isfinite(paneH) && paneH > 0) return h * rotationHandleReach / paneH;
    return 0.04;
}

// ---- What is drawn ----------------------------------------------------------------------------

std::vector<PointF> MaskEditOverlay::radialOutline(const RadialMask& m) const {
    return CanvasGeometry::radialOutline(m, crop(), imageRect(), mapping());
}

std::vector<MaskEditOverlay::HandleView> MaskEditOverlay::handles() const {
    std::vector<HandleView> out;
    const auto spec = host_.selectedMaskForOverlay();
    if (!spec) return out;
    const double aspect = host_.baseAspect();
    // Handles at non-finite pane points are dropped, so they are neither drawn, hit nor exposed to
    // accessibility.
    auto add = [&](Handle h, PointF at, bool hollow, std::string label = {}) {
        if (viewmath::isFinite(at)) out.push_back({h, at, hollow, std::move(label)});
    };
    if (const auto* m = spec->get<RadialMask>()) {
        add(Handle::radialCenter, toPane(m->center), false);
        if (auto r = R::resizeHandlePoint(m->center, m->radiusX, m->radiusY, m->rotationDegrees, aspect))
            add(Handle::radialResize, toPane(*r), false);
        if (auto r = R::rotationHandlePoint(m->center, m->radiusY, m->rotationDegrees, aspect, rotationExtension()))
            add(Handle::radialRotation, toPane(*r), true,
                L10n::tr("Rotate radial mask", "Radial mask canvas rotation handle"));
    } else if (const auto* m = spec->get<LinearMask>()) {
        const PointF a = toPane(m->start), b = toPane(m->end);
        // The move handle sits at the pane midpoint of the two ends and is added first, so the end
        // handles lie on top of it when handleAt picks.
        add(Handle::linearMove, {(a.x + b.x) / 2, (a.y + b.y) / 2}, false);
        add(Handle::linearStart, a, false);
        add(Handle::linearEnd, b, true);
    } else if (const auto* m = spec->get<SubjectMask>()) {
        // A focus mask without a focus point shows no handle.
        if (m->focusPoint)
            add(Handle::focusPin, toPane(*m->focusPoint), false,
                L10n::tr("Move subject focus", "Subject mask focus pin"));
    } else if (const auto* m = spec->get<PersonMask>()) {
        if (m->focus)
            add(Handle::focusPin, toPane(*m->focus), false, L10n::tr("Move person focus", "Person mask focus pin"));
    }
    return out;
}

bool MaskEditOverlay::showsBrushSheet() const {
    const auto spec = host_.selectedMaskForOverlay();
    return spec && spec->get<BrushMask>() != nullptr;
}

void MaskEditOverlay::paint(QPainter& p) {
    const auto spec = host_.selectedMaskForOverlay();
    if (!spec) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    if (const auto* m = spec->get<RadialMask>()) {
        const auto outline = radialOutline(*m);
        if (!outline.empty()) {
            // The outline points are joined into one closed path.
            QPainterPath path(q(outline.front()));
            for (std::size_t i = 1; i < outline.size(); ++i) path.lineTo(q(outline[i]));
            path.closeSubpath();
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(path);
        }
        const double aspect = host_.baseAspect();
        // The stem runs from the point at extension 0 to the knob at rotationExtension(); it is
        // drawn only when both points exist and map to finite pane points.
        auto top = R::rotationHandlePoint(m->center, m->radiusY, m->rotationDegrees, aspect, 0);
        auto knob = R::rotationHandlePoint(m->center, m->radiusY, m->rotationDegrees, aspect, rotationExtension());
        if (top && knob) {
            const PointF a = toPane(*top), b = toPane(*knob);
            if (viewmath::isFinite(a) && viewmath::isFinite(b)) {
                p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55f), 1, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(q(a), q(b));
            }
        }
    } else if (const auto* m = spec->get<LinearMask>()) {
        const PointF a = toPane(m->start), b = toPane(m->end);
        const PointF mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        if (viewmath::isFinite(a) && viewmath::isFinite(b)) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(q(a), q(b));
        }
        const RectF& rect = imageRect();
        // Three guides perpendicular to the line, computed against the image rectangle: a faint
        // dashed one through the midpoint, a solid one through the start and a dashed one through
        // the end.
        drawGuide(p, L::perpendicular(lp(mid), lp(a), lp(b), rect), 0.35, QList<qreal>{2, 4});
        drawGuide(p, L::perpendicular(lp(a), lp(a), lp(b), rect), 0.7, std::nullopt);
        drawGuide(p, L::perpendicular(lp(b), lp(a), lp(b), rect), 0.7, QList<qreal>{4, 3});
    }
    // Handles are drawn after the outlines and in the order handles() gives, and handleAt relies
    // on that order to pick the topmost one.
    for (const HandleView& h : handles()) {
        if (h.handle == Handle::linearMove)
            drawMoveHandle(p, h.at);
        else
            drawHandle(p, h.at, h.hollow);
    }
    p.restore();
}

std::vector<CanvasOverlay::AccessibleElement> MaskEditOverlay::accessibleElements() const {
    std::vector<AccessibleElement> out;
    // Only labelled handles are exposed, each as the square around its drawn circle, and none at
    // all while not interactive.
    if (!interactive_) return out;
    for (const HandleView& h : handles()) {
        if (h.label.empty()) continue;
        const double d = handleDiameter;
        out.push_back({h.label, RectF{h.at.x - d / 2, h.at.y - d / 2, d, d}});
    }
    return out;
}

// ---- Pointer --------------------------------------------------------------------------------------

MaskEditOverlay::Identity MaskEditOverlay::identity() const {
    return {host_.selectedMaskID(), host_.selectedMaskTermIndex()};
}

void MaskEditOverlay::followSelection() {
    const Identity now = identity();
    if (now == identity_) return;
    // Another mask or term: what ran belonged to the old one. The editor dropped its
    // live geometry with the selection, so nothing is committed here.
    identity_ = now;
    drag_.reset();
    brushing_ = false;
}

std::optional<MaskEditOverlay::Handle> MaskEditOverlay::handleAt(QPointF point) const {
    const auto all = handles();
    // The last drawn lies on top.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (withinHandle(point, it->at)) return it->handle;
    return std::nullopt;
}

bool MaskEditOverlay::hitTest(QPointF point) const {
    if (!interactive_) return false;
    if (handleAt(point)) return true;
    if (!showsBrushSheet()) return false;
    const RectF& r = imageRect();
    // For a brush mask, a press anywhere on the image rectangle, edges included, is taken.
    return point.x() >= r.x && point.x() <= r.x + r.width && point.y() >= r.y && point.y() <= r.y + r.height;
}

void MaskEditOverlay::press(QPointF point) {
    // Any earlier drag is dropped without a commit before the new press is judged.
    followSelection();
    drag_.reset();
    brushing_ = false;
    if (!interactive_) return;
    // The crop at the press is kept for the whole drag, so the minimum radii stay fixed even if
    // the crop changes during it.
    Drag d{handleAt(point), crop(), point};
    // A press that hits no handle on a mask without a brush sheet starts nothing.
    if (!d.handle && !showsBrushSheet()) return;
    drag_ = d;
    // A handle follows from the press: a plain click already moves it to the pointer.
    if (d.handle) applyHandle(*d.handle, point, d.crop);
}

void MaskEditOverlay::move(QPointF point) {
    followSelection();
    if (!drag_) return;
    if (drag_->handle)
        applyHandle(*drag_->handle, point, drag_->crop);
    else
        paintBrush(point);
}

// The release reports no change of its own: the drag ends where the last move left it,
// wherever the button comes up.
void MaskEditOverlay::release(QPointF) {
    followSelection();
    endDrag(true);
}

// Cancel ends the drag the same way as a release.
void MaskEditOverlay::cancel() { endDrag(true); }

void MaskEditOverlay::endDrag(bool commit) {
    // Read before the reset: only handle drags are committed to the host, and a brush stroke gets
    // no end call here.
    const bool wasHandle = drag_ && drag_->handle;
    drag_.reset();
    brushing_ = false;
    // The last position is kept: a drag that lost the pointer still commits where it was.
    if (wasHandle && commit) host_.endMaskDrag();
}

bool MaskEditOverlay::doubleClick(QPointF point) {
    // Only taken on the brush sheet away from any handle; it ends a running drag and then toggles
    // the loupe at the clicked image fraction.
    if (!interactive_ || handleAt(point) || !showsBrushSheet()) return false;
    endDrag(true);
    host_.toggleLoupe(ZoomGeometry::imageFraction({point.x(), point.y()}, imageRect()));
    return true;
}

void MaskEditOverlay::paintBrush(QPointF point) {
    if (!brushing_) {
        // The stroke begins only once the pointer is brushStartDistance away from the press, so a
        // click or small jitter paints nothing. From then on, every move appends a clamped
        // full-image point, the starting move included.
        if (canvas::distance(point, drag_->pressedAt) < brushStartDistance) return;
        brushing_ = true;
        host_.beginBrushStroke(brushRadius, brushHardness);
    }
    host_.appendBrushPoint(clamped(toFull({point.x(), point.y()})));
}

void MaskEditOverlay::applyHandle(Handle handle, QPointF point, const NormRect& dragCrop) {
    // The pointer is converted anew at each change. Each case edits the live geometry through a
    // closure that does nothing when the mask is of another kind.
    const NormPoint p = toFull({point.x(), point.y()});
    // Read anew at each change, like the pointer.
    const double aspect = host_.baseAspect();
    switch (handle) {
    case Handle::radialCenter:
        host_.updateMaskDragGeometry([p](MaskSpec& s) {
            if (auto* m = s.get<RadialMask>()) m->center = clamped(p);
        });
        return;
    case Handle::radialResize: {
        // The minimum radii are fractions of the crop captured at the press, so neither radius
        // shrinks below minimumRadiusFraction of the visible size along its axis.
        const double minX = minimumRadiusFraction * dragCrop.w, minY = minimumRadiusFraction * dragCrop.h;
        host_.updateMaskDragGeometry([p, aspect, minX, minY](MaskSpec& s) {
            auto* m = s.get<RadialMask>();
            if (!m) return;
            // When no radii can be derived, the current ones stay.
            auto r = R::resizedRadii(m->center, p, m->rotationDegrees, aspect);
            if (!r) return;
            m->radiusX = std::max(r->radiusX, minX);
            m->radiusY = std::max(r->radiusY, minY);
        });
        return;
    }
    case Handle::radialRotation:
        host_.updateMaskDragGeometry([p, aspect](MaskSpec& s) {
            auto* m = s.get<RadialMask>();
            if (!m) return;
            // When no angle can be derived, the rotation stays unchanged; otherwise it is wrapped
            // before it is stored.
            if (auto a = R::rotationDegrees(m->center, p, aspect)) m->rotationDegrees = R::wrappedDegrees(*a);
        });
        return;
    case Handle::linearMove:
        host_.updateMaskDragGeometry([p](MaskSpec& s) {
            auto* m = s.get<LinearMask>();
            if (!m) return;
            // The midpoint stays on the photo; the ends may leave it.
            *m = m->translatedMidpointTo(clamped(p));
        });
        return;
    case Handle::linearStart:
        host_.updateMaskDragGeometry([p](MaskSpec& s) {
            if (auto* m = s.get<LinearMask>()) m->start = clamped(p);
        });
        return;
    case Handle::linearEnd:
        host_.updateMaskDragGeometry([p](MaskSpec& s) {
            if (auto* m = s.get<LinearMask>()) m->end = clamped(p);
        });
        return;
    case Handle::focusPin:
        host_.updateMaskDragGeometry([p](MaskSpec& s) {
            // Person masks are checked before subject masks, and each updates its own focus field.
            if (auto* m = s.get<PersonMask>())
                m->focus = clamped(p);
            else if (auto* m = s.get<SubjectMask>())
                m->focusPoint = clamped(p);
        });
        return;
    }
}

} // namespace vesk
