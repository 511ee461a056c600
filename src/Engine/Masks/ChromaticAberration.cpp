/*
 * Builds a chromatic aberration stage for one extent by turning the red-cyan and blue-yellow
 * amounts into per-channel scale factors about the extent's centre. Rendering resamples red and
 * blue from scaled positions and reads green in place. make returns no stage when both amounts are
 * zero or not finite, or when the extent has no pixels. regionOfInterest widens a region by the
 * bilinear footprint of each scaled channel, so it covers the source pixels that render reads.
 */
#include "Engine/Masks/ChromaticAberration.h"

#include <algorithm>
#include <cmath>

#include "Engine/Masks/ClampedSampler.h"

namespace vesk {

namespace {

// Maps an amount to 1 + amount × kCAMaxScale. A result that is zero or not finite falls back to 1,
// which render treats as an unshifted channel, so sourceOf never divides by 0.
double channelScale(double amount) {
    double s = 1 + amount * ChromaticAberration::kCAMaxScale;
    return (std::isfinite(s) && s != 0) ? s : 1;
}

} // namespace

std::optional<ChromaticAberration> ChromaticAberration::make(double caRedCyan, double caBlueYellow,
                                                             const PixelRect& e) {
    double red = std::isfinite(caRedCyan) ? caRedCyan : 0;
    double blue = std::isfinite(caBlueYellow) ? caBlueYellow : 0;
    if (red == 0 && blue == 0) return std::nullopt;
    ChromaticAberration ca;
    ca.pixels_ = pixelRegion(e);
    if (ca.pixels_.isEmpty()) return std::nullopt;
    ca.cx_ = e.x + e.width * 0.5;
    ca.cy_ = e.y + e.height * 0.5;
    ca.redScale_ = channelScale(red);
    ca.blueScale_ = channelScale(blue);
    return ca;
}

PixelPoint ChromaticAberration::sourceOf(PixelPoint p, double scale) const {
    return {cx_ + (p.x - cx_) / scale, cy_ + (p.y - cy_) / scale};
}

RegionRect ChromaticAberration::regionOfInterest(const RegionRect& region) const {
    RegionRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return {};
    RegionRect roi = inside;
    // A channel with scale 1 reads only its own pixel, which inside already covers. Each other
    // channel adds the footprint of its scaled box.
    for (double s : {redScale_, blueScale_}) {
        if (s == 1) continue;
        // Scaling about the centre maps the region's box to another box: its corners'
        // images bound every sample.
        PixelPoint a = sourceOf({inside.x0 + 0.5, inside.y0 + 0.5}, s);
        PixelPoint b = sourceOf({inside.x1 - 0.5, inside.y1 - 0.5}, s);
        roi = roi.united(
            bilinearFootprint(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), pixels_));
    }
    return roi;
}

void ChromaticAberration::render(const RgbaView& src, const RegionRect& region, float* out,
                                 std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            // Pixels outside the extent are written as transparent black.
            if (!pixels_.contains(x, y)) {
                std::fill(o, o + 4, 0.0f);
                continue;
            }
            PixelPoint p{x + 0.5, y + 0.5};
            auto scaled = [&](double s, int c) {
                // A scale of exactly 1 reads the pixel directly without bilinear filtering, so
                // that channel's value passes through unchanged.
                if (s == 1) return double(src.at(x, y)[c]);
                PixelPoint q = sourceOf(p, s);
                return sampleChannel(src, bilinearTaps(q.x, q.y, pixels_), c);
            };
            double r = scaled(redScale_, 0), g = src.at(x, y)[1], b = scaled(blueScale_, 2);
            // The maximum over the black of the other channel images.
            o[0] = float(std::max(r, 0.0));
            o[1] = float(std::max(g, 0.0));
            o[2] = float(std::max(b, 0.0));
            o[3] = 1.0f;
        }
    }
}

} // namespace vesk
