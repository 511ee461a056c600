/*
 * Simulates lateral chromatic aberration by resampling red and blue from positions scaled about
 * the extent's middle while green stays in place. make fixes the centre, both scales and the
 * extent's pixels once, and both other methods read that state. regionOfInterest tells the caller
 * which input pixels the scaled reads need. render then zeroes the region outside the extent and
 * fills the rest from those reads.
 */
#include "Engine/Lens/ChromaticAberration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Kernels/BilinearSampling.h"

namespace vesk {

namespace {

double channelScale(double amount) {
    double s = 1 + amount * ChromaticAberration::kCAMaxScale;
    // Amount 1 gives 1.01. Amount −100 gives 0, which would divide by zero in sourceOf, so it
    // falls back to 1, as does a non-finite result.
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
    // The centre is the middle of the continuous extent: x = 0 and width 4000 give cx = 2000.
    ca.cx_ = e.x + e.width * 0.5;
    ca.cy_ = e.y + e.height * 0.5;
    ca.redScale_ = channelScale(red);
    ca.blueScale_ = channelScale(blue);
    return ca;
}

PixelPoint ChromaticAberration::sourceOf(PixelPoint p, double scale) const {
    // This is the inverse of the scale. With scale 1.01 and cx = 2000, output x = 3010 reads 2000
    // + 1010 / 1.01 = 3000.
    return {cx_ + (p.x - cx_) / scale, cy_ + (p.y - cy_) / scale};
}

image::IRect ChromaticAberration::regionOfInterest(const image::IRect& region) const {
    image::IRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return {};
    image::IRect roi = inside;
    for (double s : {redScale_, blueScale_}) {
        // An unscaled channel reads only its own pixel, which inside already covers.
        if (s == 1) continue;
        // Scaling about the centre maps the region's box to another box: its corners'
        // images bound every sample.
        PixelPoint a = sourceOf({inside.x0 + 0.5, inside.y0 + 0.5}, s);
        PixelPoint b = sourceOf({inside.x1 - 0.5, inside.y1 - 0.5}, s);
        roi = roi.united(bilinearFootprintWithin(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                                 std::max(a.y, b.y), pixels_));
    }
    return roi;
}

void ChromaticAberration::render(const image::TileView& src, const image::IRect& region, float* out,
                                 std::ptrdiff_t rowStride) const {
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
    if (inside.isEmpty()) return;
    // Scaling about the centre keeps rows and columns apart: a scaled channel's
    // horizontal taps depend on the column alone and its vertical taps on the row alone,
    // so each is found once per column or row, not once per pixel.
    struct Channel {
        double scale;
        int c;
        std::vector<BilinearTaps> columns;
    };
    // Red is channel 0 and blue is channel 2. Green is read directly from the source.
    Channel channels[2] = {{redScale_, 0, {}}, {blueScale_, 2, {}}};
    for (Channel& ch : channels) {
        if (ch.scale == 1) continue;
        ch.columns.reserve(std::size_t(inside.width()));
        for (int x = inside.x0; x < inside.x1; ++x)
            ch.columns.push_back(bilinearTapsWithin(sourceOf({x + 0.5, cy_}, ch.scale).x, cy_, src.rect));
    }
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        double values[2] = {0, 0};
        BilinearTaps rows[2];
        for (int k = 0; k < 2; ++k)
            if (channels[k].scale != 1)
                rows[k] = bilinearTapsWithin(cx_, sourceOf({cx_, y + 0.5}, channels[k].scale).y, src.rect);
        for (int x = inside.x0; x < inside.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            const float* here = src.at(x, y);
            for (int k = 0; k < 2; ++k) {
                const Channel& ch = channels[k];
                if (ch.scale == 1) {
                    values[k] = here[ch.c];
                    continue;
                }
                BilinearTaps t = ch.columns[std::size_t(x - inside.x0)];
                // Each pixel's taps combine the column's horizontal fields with the row's vertical
                // fields.
                t.ya = rows[k].ya, t.yb = rows[k].yb, t.fy = rows[k].fy;
                values[k] = sampleChannel(src, t, ch.c);
            }
            // The maximum over the black of the other channel images.
            o[0] = float(std::max(values[0], 0.0));
            o[1] = float(std::max(double(here[1]), 0.0));
            o[2] = float(std::max(values[1], 0.0));
            // Alpha is always 1, whatever the input alpha.
            o[3] = 1.0f;
        }
    }
}

} // namespace vesk
