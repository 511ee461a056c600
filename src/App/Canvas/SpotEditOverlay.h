#pragma once
// The clone and heal spots of the recipe, drawn over the photo while the spot tool is
// armed, with three handles each: the source (hollow), the target (which carries the
// source along) and a knob on the target ring's right that sets the radius. Every move
// of a drag is written to the recipe at once, so the preview follows the pointer; the
// drag is bracketed as one edit gesture. Handles follow the pointer's position, not its
// displacement: grabbing a handle off centre makes the point jump under the pointer.
//
// While cropping, spots are laid out on the uncropped (straightened) image.

#include <optional>
#include <string>
#include <vector>

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasOverlay.h"

namespace vesk {

class CanvasHost;

class SpotEditOverlay : public CanvasOverlay {
public:
    static constexpr double handleHitDiameter = 22;
    // Spots whose target lies farther than this outside the image are not drawn.
    static constexpr double offImageMargin = 40;
    static constexpr double minRingDiameter = 8;
    static constexpr double minKnobOffset = 14;

    explicit SpotEditOverlay(CanvasHost& host) : host_(host) {}

    struct SpotView {
        std::string id;
        PointF target;
        PointF source;
        PointF knob;
        double radius = 0; // in points
        double ringDiameter = 0;
    };

    // The crop the spots are laid out in: the whole frame while cropping.
    NormRect crop() const;
    // A base point on the canvas; the rectangle's centre when the crop is empty.
    PointF toPane(const NormPoint& p) const;
    // A canvas point as a base point (unclamped); (0.5, 0.5) for an empty rectangle.
    NormPoint toFull(PointF p) const;
    // The spot's radius in points.
    double paneRadius(double spotRadius) const;
    // The spots that are drawn, in recipe order.
    std::vector<SpotView> visibleSpots() const;

    void paint(QPainter& painter) override;
    bool hitTest(QPointF point) const override;
    void press(QPointF point) override;
    void move(QPointF point) override;
    void release(QPointF point) override;
    void cancel() override;

private:
    enum class Part { source, knob, target };
    struct Grab {
        std::string id;
        Part part;
        PointF targetAtPress;
    };
    std::optional<Grab> grabAt(QPointF point) const;
    void apply(QPointF point);
    CanvasGeometry::Mapping mapping() const;

    CanvasHost& host_;
    std::optional<Grab> grab_;
};

} // namespace vesk
