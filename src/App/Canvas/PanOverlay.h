#pragma once
// Panning the zoomed photo by dragging (after panThreshold points, measured from the
// loupe centre at the start of the drag) and the double click that zooms in at the
// pointer or back to fit. Laid out on the displayed image; it takes every press there
// that no tool above it takes.

#include <optional>

#include "App/Canvas/CanvasOverlay.h"
#include "Editor/Viewport/PointF.h"

namespace vesk {

class CanvasHost;

class PanOverlay : public CanvasOverlay {
public:
    explicit PanOverlay(CanvasHost& host) : host_(host) {}

    // The photo fitted into the canvas, the canvas itself and whether the loupe zooms.
    void setGeometry(const RectF& fitted, const RectF& viewport, bool zoomed);

    void paint(QPainter&) override {}
    bool hitTest(QPointF) const override { return true; }
    void press(QPointF point) override;
    void move(QPointF point) override;
    void release(QPointF) override { cancel(); }
    void cancel() override;
    bool doubleClick(QPointF point) override;

private:
    CanvasHost& host_;
    RectF fitted_;
    RectF viewport_;
    bool zoomed_ = false;
    std::optional<QPointF> pressAt_;
    std::optional<PointF> startCenter_;
    bool panning_ = false;
};

} // namespace vesk
