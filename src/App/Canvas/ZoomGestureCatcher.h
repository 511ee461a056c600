#pragma once
// Pinch, smart zoom, wheel zoom and trackpad pan over the canvas.
//
// The catcher watches the application's wheel and native-gesture events (an
// application event filter), takes over those that fall inside the canvas in the
// canvas's own window, and turns them into three callbacks. Events in another window,
// outside the canvas, or over a scrolling panel lying on top of it (the filmstrip, the
// inspector) pass on unchanged, so those panels keep scrolling. It never takes part in
// clicks.
//
// The decision (decide()) is a pure function of the values read from one event:
//   pinch            -> zoom by 1 + magnification (a magnification of 0 is swallowed)
//   smart zoom       -> onSmartZoom
//   precise scroll   -> pan by the deltas as reported (only while panning is possible
//                       and a delta is not 0), or with Ctrl: zoom by 1.0015^s
//   wheel step       -> zoom by 1.12 when s > 0, else by 1/1.12
// where s is the vertical delta, negated for natural scrolling; a vertical delta of 0
// passes. A scroll is precise when the event carries a pixel delta, or, on systems that
// report trackpads and smooth mice through the angle delta alone, when that angle
// delta is not a whole number of wheel notches; the angle delta (in eighths of a degree)
// then stands for the pixel delta, in degrees.

#include <functional>

#include <QObject>
#include <QPointer>

#include "Editor/Viewport/PointF.h"

class QWidget;
class QWheelEvent;

namespace vesk {

struct ZoomGestureEvent {
    enum class Kind { magnify, smartMagnify, scrollWheel, other };
    Kind kind = Kind::other;
    double magnification = 0;
    double deltaX = 0;
    double deltaY = 0;
    bool precise = false;
    bool command = false;  // Ctrl held
    bool inverted = false; // natural scrolling
};

struct ZoomGestureDecision {
    enum class Call { none, zoom, smartZoom, pan };
    Call call = Call::none;
    double factor = 1;
    SizeF panDelta;
    bool handled = false;

    friend bool operator==(const ZoomGestureDecision&, const ZoomGestureDecision&) = default;
};

class ZoomGestureCatcher : public QObject {
    Q_OBJECT
public:
    static constexpr double wheelStep = 1.12;
    static constexpr double preciseZoomBase = 1.0015;

    struct Callbacks {
        std::function<void(double factor, PointF at, SizeF size)> onZoom;
        std::function<void(PointF at, SizeF size)> onSmartZoom;
        std::function<void(SizeF delta, SizeF size)> onPan;
        std::function<bool()> canPan;
        std::function<bool()> isEligible;
    };

    // Watches events for `view` (the canvas) from now until it is destroyed.
    explicit ZoomGestureCatcher(QWidget* view, QObject* parent = nullptr);
    ~ZoomGestureCatcher() override;

    // Replaces the callbacks; the catcher always calls the latest ones.
    void sync(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    static ZoomGestureDecision decide(const ZoomGestureEvent& event, bool canPan);
    // The values of a wheel event (see the header comment for the angle-delta fallback).
    static ZoomGestureEvent snapshot(const QWheelEvent& event);
    // True when `widget` or one of its parents is a scrolling panel.
    static bool isOverlayChrome(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the catcher took the event at `globalPos`.
    bool handle(const ZoomGestureEvent& e, QWidget* receiver, QPointF globalPos);

    QPointer<QWidget> view_;
    Callbacks callbacks_;
};

} // namespace vesk
