#pragma once
// Drawing a new free-aspect crop by dragging over the photo, under the crop overlay's
// grips. A drag longer than `threshold` points is one edit gesture; every move commits
// the rectangle between the press and the pointer.

#include <optional>

#include "App/Canvas/CanvasOverlay.h"

namespace vesk {

class CanvasHost;

class CropRubberBandOverlay : public CanvasOverlay {
public:
    static constexpr double threshold = 6;

    explicit CropRubberBandOverlay(CanvasHost& host) : host_(host) {}

    void paint(QPainter&) override {}
    bool hitTest(QPointF) const override { return true; }
    void press(QPointF point) override;
    void move(QPointF point) override;
    void release(QPointF) override { cancel(); }
    void cancel() override;

private:
    CanvasHost& host_;
    std::optional<QPointF> start_;
    bool active_ = false;
};

} // namespace vesk
