#pragma once
// An invisible layer over the displayed image that turns a single click into the armed
// tool's action: the click is mapped to a base-image point, clamped to the unit
// square, and handed to the host. A click outside the photo disarms every tool but the
// spot tool.

#include <optional>

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasOverlay.h"

namespace vesk {

class ToolTapOverlay : public CanvasOverlay {
public:
    // A press and release farther apart than this are a drag, not a click.
    static constexpr double tapSlop = 8;

    explicit ToolTapOverlay(CanvasHost& host) : host_(host) {}
    void setTool(CanvasTool tool) { tool_ = tool; }

    void paint(QPainter&) override {}
    bool hitTest(QPointF) const override { return true; }
    void press(QPointF point) override { pressAt_ = point; }
    void release(QPointF point) override;
    // Two quick clicks are two clicks (the spot tool's target, then its source): the
    // second press is taken here, and the double click is left unused.
    bool doubleClick(QPointF point) override;
    void cancel() override { pressAt_.reset(); }

    // The armed tool's action for a click at `at` in canvas points.
    void click(PointF at);

private:
    CanvasHost& host_;
    CanvasTool tool_ = CanvasTool::eye;
    std::optional<QPointF> pressAt_;
};

} // namespace vesk
