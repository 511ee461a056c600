/*
 * Catches wheel and native gesture events application wide and turns those over the canvas into
 * zoom, smart zoom or pan callbacks. eventFilter reduces each event to a ZoomGestureEvent, handle
 * checks the window, eligibility, any scroll area under the pointer and the canvas bounds, and
 * decide picks the call. An event is swallowed only when handle returns true; every other event
 * continues to its receiver.
 */
#include "App/Canvas/ZoomGestureCatcher.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vesk {

namespace {
constexpr int notch = 120; // angle delta of one wheel step, in eighths of a degree
}

ZoomGestureCatcher::ZoomGestureCatcher(QWidget* view, QObject* parent) : QObject(parent), view_(view) {
    // The filter sees every application event, which is why eventFilter bails out first on types
    // other than wheel and native gesture; the destructor removes it.
    if (qApp) qApp->installEventFilter(this);
}

ZoomGestureCatcher::~ZoomGestureCatcher() {
    if (qApp) qApp->removeEventFilter(this);
}

ZoomGestureDecision ZoomGestureCatcher::decide(const ZoomGestureEvent& e, bool canPan) {
    using Kind = ZoomGestureEvent::Kind;
    using Call = ZoomGestureDecision::Call;
    ZoomGestureDecision d;
    switch (e.kind) {
    case Kind::magnify:
        d.handled = true;
        if (e.magnification != 0) {
            d.call = Call::zoom;
            // A magnification of 0.05 zooms by 1.05; 0 leaves the call at none yet still counts as
            // handled, so the event is swallowed.
            d.factor = 1 + e.magnification;
        }
        return d;
    case Kind::smartMagnify:
        d.handled = true;
        d.call = Call::smartZoom;
        return d;
    case Kind::scrollWheel: {
        if (e.precise && !e.command) {
            // An unhandled result lets the scroll pass on, for example when the canvas cannot pan.
            if (!canPan || (e.deltaX == 0 && e.deltaY == 0)) return d;
            d.handled = true;
            d.call = Call::pan;
            d.panDelta = {e.deltaX, e.deltaY};
            return d;
        }
        if (e.deltaY == 0) return d;
        // Natural scrolling flips the sign, so the same finger motion zooms the same way.
        double s = e.inverted ? -e.deltaY : e.deltaY;
        d.handled = true;
        d.call = Call::zoom;
        if (e.precise)
            d.factor = std::pow(preciseZoomBase, s);
        else
            d.factor = s > 0 ? wheelStep : 1 / wheelStep;
        return d;
    }
    case Kind::other:
        return d;
    }
    return d;
}

ZoomGestureEvent ZoomGestureCatcher::snapshot(const QWheelEvent& event) {
    ZoomGestureEvent e;
    e.kind = ZoomGestureEvent::Kind::scrollWheel;
    e.command = event.modifiers().testFlag(Qt::ControlModifier);
    e.inverted = event.inverted();
    QPoint pixel = event.pixelDelta();
    QPoint angle = event.angleDelta();
    if (!pixel.isNull()) {
        e.precise = true;
        e.deltaX = pixel.x();
        e.deltaY = pixel.y();
    } else {
        // A 120 angle step is one notch (deltaY 15, zoom 1.12); a step of 60 is precise, so deltaY
        // 7.5 gives a smooth zoom.
        e.precise = angle.x() % notch != 0 || angle.y() % notch != 0;
        e.deltaX = angle.x() / 8.0;
        e.deltaY = angle.y() / 8.0;
    }
    return e;
}

bool ZoomGestureCatcher::isOverlayChrome(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
    return false;
}

bool ZoomGestureCatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel && event->type() != QEvent::NativeGesture) return false;
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (!receiver) return false;
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!handle(snapshot(*wheel), receiver, wheel->globalPosition())) return false;
        event->accept(); // swallowed: it must not travel on to the parents
        return true;
    }
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    ZoomGestureEvent e;
    e.command = gesture->modifiers().testFlag(Qt::ControlModifier);
    switch (gesture->gestureType()) {
    case Qt::ZoomNativeGesture:
        e.kind = ZoomGestureEvent::Kind::magnify;
        e.magnification = gesture->value();
        break;
    case Qt::SmartZoomNativeGesture:
        e.kind = ZoomGestureEvent::Kind::smartMagnify;
        break;
    default:
        // Other native gestures are not taken.
        return false;
    }
    if (!handle(e, receiver, gesture->globalPosition())) return false;
    event->accept();
    return true;
}

bool ZoomGestureCatcher::handle(const ZoomGestureEvent& e, QWidget* receiver, QPointF globalPos) {
    QWidget* view = view_.data();
    if (!view) return false;
    QWidget* window = view->window();
    // Events bound for another window are left alone even when the canvas lies under them.
    if (!window || receiver->window() != window) return false;
    if (!callbacks_.isEligible || !callbacks_.isEligible()) return false;
    // The global position: events passed on to a parent keep their first local one.
    QPointF windowPos = window->mapFromGlobal(globalPos);
    QWidget* hit = window->childAt(windowPos.toPoint());
    // A scroll area at or above the widget under the pointer keeps its own scrolling.
    if (hit && isOverlayChrome(hit)) return false;
    // Converts the window point into the canvas's own coordinates.
    QPointF local = windowPos - QPointF(view->mapTo(window, QPoint(0, 0)));
    SizeF size{double(view->width()), double(view->height())};
    // The far edges are outside.
    if (!(local.x() >= 0 && local.y() >= 0 && local.x() < size.width && local.y() < size.height)) return false;

    // A missing canPan callback counts as panning not possible.
    ZoomGestureDecision d = decide(e, callbacks_.canPan && callbacks_.canPan());
    if (!d.handled) return false;
    PointF at{local.x(), local.y()};
    switch (d.call) {
    case ZoomGestureDecision::Call::zoom:
        if (callbacks_.onZoom) callbacks_.onZoom(d.factor, at, size);
        break;
    case ZoomGestureDecision::Call::smartZoom:
        if (callbacks_.onSmartZoom) callbacks_.onSmartZoom(at, size);
        break;
    case ZoomGestureDecision::Call::pan:
        if (callbacks_.onPan) callbacks_.onPan(d.panDelta, size);
        break;
    case ZoomGestureDecision::Call::none:
        break;
    }
    // A handled event is swallowed even when the matching callback is unset.
    return true;
}

} // namespace vesk
