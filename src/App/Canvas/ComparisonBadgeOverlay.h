#pragma once
// The "Original" badge at the canvas's bottom-right while the unedited photo is shown,
// kept clear of the rails by the overlay insets. Draws only; clicks pass through.

#include "App/Canvas/CanvasOverlay.h"
#include "App/Design/Theme.h"

namespace vesk {

class CanvasHost;

class ComparisonBadgeOverlay : public CanvasOverlay {
public:
    explicit ComparisonBadgeOverlay(CanvasHost& host) : host_(host) {}
    void setInsets(const EdgeInsets& insets) { insets_ = insets; }

    // Laid out on the whole canvas.
    void paint(QPainter& painter) override;
    bool hitTest(QPointF) const override { return false; }

private:
    CanvasHost& host_;
    EdgeInsets insets_;
};

} // namespace vesk
