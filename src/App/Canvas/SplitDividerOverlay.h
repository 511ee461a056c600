#pragma once
// The split compare's divider: a white line over the image's height with a round knob,
// and a 44-point grab area around it. Every change of a drag is computed from the
// fraction at the start of the drag, so the divider follows the pointer exactly.

#include <optional>

#include <QImage>

#include "App/Canvas/CanvasOverlay.h"

class QWidget;

namespace vesk {

class CanvasHost;

class SplitDividerOverlay : public CanvasOverlay {
public:
    static constexpr double grabWidth = 44;

    // `canvas` gives the device pixel ratio the line is drawn at.
    SplitDividerOverlay(CanvasHost& host, const QWidget& canvas) : host_(host), canvas_(canvas) {}

    double dividerX() const;

    void paint(QPainter& painter) override;
    bool hitTest(QPointF point) const override;
    void press(QPointF point) override;
    void move(QPointF point) override { change(point); }
    void release(QPointF) override { cancel(); }
    void cancel() override;

private:
    void change(QPointF point);

    CanvasHost& host_;
    const QWidget& canvas_;
    std::optional<QPointF> pressAt_;
    std::optional<double> startFraction_;
    QImage line_;
};

} // namespace vesk
