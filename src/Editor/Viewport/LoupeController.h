#pragma once
// The loupe: the single zoom state of the canvas. It turns the canvas's gestures and
// the editor's commands into scale and centre values with the rules of ZoomGeometry,
// tells its host when the viewport changed or went back to fit, and derives what the
// zoom tile renders: the visible region and the tile's longest edge in pixels.
//
// Centres and points are fractions of the displayed image (after crop and orientation),
// origin top left. Scale 1 is fit; the loupe is zoomed above 1, up to zoomCeiling().
// Nothing fails: non-finite or non-positive inputs are ignored or replaced by neutral
// values. Main thread only; a signal fires only when its value really changed.

#include <memory>
#include <optional>

#include <QObject>

#include "Editor/Viewport/LoupeHost.h"
#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class LoupeController : public QObject {
    Q_OBJECT
public:
    static constexpr double minTileEdge = 1400;
    static constexpr double maxTileEdge = 4096;

    explicit LoupeController(QObject* parent = nullptr);

    double zoomScale() const { return zoomScale_; }                       // 1 = fit
    PointF zoomCenter() const { return zoomCenter_; }                     // image fraction at the viewport's middle
    double zoomActualPixelScale() const { return zoomActualPixelScale_; } // one image pixel per device pixel
    double zoomCeiling() const { return zoomCeiling_; }                   // highest allowed scale

    bool isZoomed() const { return zoomScale_ > 1; }
    // Scale relative to actual pixels, in percent, rounded half away from zero.
    int zoomPercent() const;
    // The pane's device pixels clamped to 1400...4096.
    double zoomTileMaxEdge() const;
    // The part of the image the loupe shows now.
    NormRect zoomVisibleRegion() const;

    void attach(std::weak_ptr<LoupeHost> host);

    // The canvas's report, in this order: tile resolution, metrics, viewport.
    void updateZoomViewport(SizeF fittedSize, SizeF viewportSize);
    void updateLoupeMetrics(double actualPixelScale, double ceiling);
    void updateZoomTileResolution(double paneDevicePixels);

    // Pinch or wheel zoom about a pane point; ignored without a host, while a tool owns
    // preview clicks, without a selection, or for a non-finite or non-positive factor.
    void zoomBy(double factor, PointF atLocalPoint, SizeF inSize);
    // Back to fit when zoomed; else straight to the ceiling at the image fraction.
    void toggleLoupe(std::optional<PointF> at);
    void cycleLoupe(std::optional<PointF> at) { toggleLoupe(at); }
    // Keyboard pan by quarters of the visible width; only while zoomed.
    void panLoupe(int dx, int dy);
    void setZoomCenter(PointF center);
    // Scroll or drag pan by an amount in pane points.
    void scrollPanLoupe(SizeF by, SizeF inSize);
    // Back to fit; the host always hears it, even at fit.
    void resetZoom();

signals:
    void zoomScaleChanged();
    void zoomCenterChanged();
    void metricsChanged();          // actual-pixel scale or ceiling
    void viewportGeometryChanged(); // fitted or viewport size, or tile resolution

private:
    struct Rects {
        RectF fitted;
        RectF viewport;
    };
    Rects zoomGeometryRects(std::optional<SizeF> viewportSize = std::nullopt) const;
    PointF clampedCenter(PointF center, double scale, const Rects& rects) const;
    void applyLoupe(double scale, std::optional<PointF> at);
    void setScale(double scale);
    void setCenter(PointF center);
    void notifyViewportChanged();
    void notifyReset();

    double zoomScale_ = 1;
    PointF zoomCenter_{0.5, 0.5};
    double zoomActualPixelScale_ = 4;
    double zoomCeiling_ = 4;
    double zoomPaneDevicePixels_ = 2400;
    std::optional<SizeF> fittedSize_;
    std::optional<SizeF> canvasViewportSize_;
    std::weak_ptr<LoupeHost> host_;
};

} // namespace vesk
