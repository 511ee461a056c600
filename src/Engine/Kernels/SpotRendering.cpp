/*
 * Places one clone or heal spot in the pixel frame, measures a heal spot's colour shift and
 * renders the spot into an output region. SpotGeometry::make turns the edit into a pixel target,
 * source, radius and four ring centres. spotMeasurementRegions and meanPatchRegion then give the
 * squares that measureHealOffsets hands to a caller-supplied mean, usually patchMeanColor, before
 * surroundMean and healOffsets combine the results. SpotRenderer::make fixes the footprint from
 * the same geometry. A caller sets any offsets before render, which writes the running image and
 * then lets renderDisc blend the shifted copy over the disc.
 */
#include "Engine/Kernels/SpotRendering.h"

#include <algorithm>
#include <cmath>

#include "Engine/Kernels/BilinearSampling.h"
#include "Engine/Kernels/CoverageMath.h"

namespace vesk {

using namespace maskmath;

namespace {

// A NaN or infinite coordinate becomes 0, so one bad value cannot make every later pixel position
// non-finite.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

// Clamps to 0...1 and rounds to one of 256 levels; for example 0.5 gives 127.5, which rounds to
// 128 and returns 128/255 ≈ 0.502.
double quantised8(double encoded) { return std::round(clamp01(encoded) * 255) / 255; }

} // namespace

std::optional<SpotGeometry> SpotGeometry::make(const SpotEdit& spot, const PixelRect& e) {
    // Written as negated comparisons so that a NaN width or height also rejects the extent.
    if (!(e.width > 0) || !(e.height > 0) || pixelRegion(e).isEmpty()) return std::nullopt;
    if (!std::isfinite(spot.radius) || !(spot.radius > 0)) return std::nullopt;
    // The radius is a fraction of the shorter side: 4000 × 3000 with radius 0.05 gives r = 150 px.
    // A huge fraction can overflow to infinity, which the next test rejects.
    double r = std::min(e.width, e.height) * spot.radius;
    if (!std::isfinite(r) || !(r > 0)) return std::nullopt;
    // A spot larger than the image's diagonal already covers all of it.
    r = std::min(r, std::hypot(e.width, e.height));

    NormPoint target(finiteOr0(spot.target.x), finiteOr0(spot.target.y));
    NormPoint source(finiteOr0(spot.source.x), finiteOr0(spot.source.y));
    SpotGeometry g;
    g.target = toPixel(target, e);
    g.source = toPixel(source, e);
    g.dx = g.target.x - g.source.x;
    g.dy = g.target.y - g.source.y;
    // The source needs no check of its own: a finite target and a finite dx or dy imply a finite
    // source coordinate.
    if (!std::isfinite(g.dx) || !std::isfinite(g.dy) || !std::isfinite(g.target.x) || !std::isfinite(g.target.y))
        return std::nullopt;
    g.radius = r;
    // With r = 150 the ring centres lie 270 px from the target, and each ring patch uses radius
    // 75.
    double d = SpotHealConstants::ringDistanceFactor * r;
    g.ringCentres = {PixelPoint{g.target.x + d, g.target.y}, PixelPoint{g.target.x - d, g.target.y},
                     PixelPoint{g.target.x, g.target.y + d}, PixelPoint{g.target.x, g.target.y - d}};
    g.ringPatchRadius = SpotHealConstants::ringPatchFactor * r;
    return g;
}

double SpotGeometry::featherAt(double x, double y) const {
    // Coverage depends only on the distance from the target, ramping between r and 1.55 × r.
    return radialRamp(std::hypot(x - target.x, y - target.y), radius, radius * (1 + SpotHealConstants::feather));
}

std::optional<image::IRect> meanPatchRegion(PixelPoint centre, double radiusPx, const PixelRect& e) {
    // An image narrower or lower than one pixel has nothing to average.
    if (!(e.width >= 1) || !(e.height >= 1)) return std::nullopt;
    // The square's side is twice the radius, so the source patch for r = 150 is 300 px and a ring
    // patch is 150 px. A side below 1, or NaN, becomes 1.
    double side = SpotHealConstants::meanPatchFactor * radiusPx;
    if (!(side > 1)) side = 1;
    double x0 = std::max(centre.x - side / 2, e.x), y0 = std::max(centre.y - side / 2, e.y);
    double x1 = std::min(centre.x + side / 2, e.x + e.width), y1 = std::min(centre.y + side / 2, e.y + e.height);
    // The square is clipped to the extent first, then rounded outwards to whole pixels, then kept
    // within the extent's pixels.
    image::IRect r = coveringRegion(x0, y0, x1, y1).intersected(pixelRegion(e));
    if (r.isEmpty()) return std::nullopt;
    return r;
}

SpotMeasurementRegions spotMeasurementRegions(const SpotGeometry& g, const PixelRect& e) {
    SpotMeasurementRegions m;
    m.sourcePatch = meanPatchRegion(g.source, g.radius, e);
    // Each ring patch may come back empty on its own when its centre lies far outside the extent.
    for (std::size_t i = 0; i < 4; ++i) m.ring[i] = meanPatchRegion(g.ringCentres[i], g.ringPatchRadius, e);
    return m;
}

std::optional<RgbMean> patchMeanColor(const image::TileView& image, const image::IRect& patch) {
    // The view must hold every pixel of the patch, because at() is read for each of them.
    if (patch.isEmpty() || !image.rect.contains(patch)) return std::nullopt;
    double sum[3] = {0, 0, 0};
    for (int y = patch.y0; y < patch.y1; ++y)
        for (int x = patch.x0; x < patch.x1; ++x) {
            const float* p = image.at(x, y);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
    RgbMean mean;
    for (int c = 0; c < 3; ++c) {
        double linear = sum[c] / double(patch.area());
        // Infinite or NaN input pixels make the sum non-finite, and the whole mean is then
        // rejected rather than clamped.
        if (!std::isfinite(linear)) return std::nullopt;
        mean[std::size_t(c)] = quantised8(srgbEncode(linear));
    }
    return mean;
}

// Missing samples are skipped, not counted as zero: two present samples are each weighted by half.
std::optional<RgbMean> surroundMean(const std::array<std::optional<RgbMean>, 4>& samples) {
    RgbMean sum{0, 0, 0};
    int n = 0;
    for (const auto& s : samples) {
        if (!s) continue;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += (*s)[c];
        ++n;
    }
    if (n == 0) return std::nullopt;
    for (double& v : sum) v /= n;
    return sum;
}

// For example, a ring value of 0.8 and a patch value of 0.2 give 0.6, which is clamped to 0.5.
RgbMean healOffsets(const RgbMean& ring, const RgbMean& patch) {
    RgbMean o;
    for (std::size_t c = 0; c < 3; ++c) {
        double d = ring[c] - patch[c];
        o[c] =
            std::isfinite(d) ? std::clamp(d, -SpotHealConstants::maxMeanOffset, SpotHealConstants::maxMeanOffset) : 0;
    }
    return o;
}

std::optional<RgbMean> measureHealOffsets(const SpotGeometry& g, const PixelRect& extent,
                                          const std::function<std::optional<RgbMean>(const image::IRect&)>& patchMean) {
    SpotMeasurementRegions regions = spotMeasurementRegions(g, extent);
    std::array<std::optional<RgbMean>, 4> samples;
    for (std::size_t i = 0; i < 4; ++i)
        if (regions.ring[i]) samples[i] = patchMean(*regions.ring[i]);
    std::optional<RgbMean> ring = surroundMean(samples);
    // The ring is checked before the source patch is measured, so patchMean is never called for
    // the source when no ring sample exists.
    if (!ring || !regions.sourcePatch) return std::nullopt;
    std::optional<RgbMean> patch = patchMean(*regions.sourcePatch);
    if (!patch) return std::nullopt;
    return healOffsets(*ring, *patch);
}

std::optional<SpotRenderer> SpotRenderer::make(const SpotEdit& spot, const PixelRect& extent) {
    std::optional<SpotGeometry> g = SpotGeometry::make(spot, extent);
    if (!g) return std::nullopt;
    SpotRenderer s;
    s.geometry_ = *g;
    s.pixels_ = pixelRegion(extent);
    // The disc reaches 1.55 × r. The footprint holds the extent pixels whose centres fall in that
    // square around the target.
    double reach = g->radius * (1 + SpotHealConstants::feather);
    s.footprint_ = centresWithin(g->target.x - reach, g->target.y - reach, g->target.x + reach, g->target.y + reach)
                       .intersected(s.pixels_);
    return s;
}

image::IRect SpotRenderer::sourceRegionOfInterest(const image::IRect& region) const {
    image::IRect changed = region.intersected(footprint_);
    if (changed.isEmpty()) return {};
    // Output pixel centre x + 0.5 reads the shifted image at x + 0.5 − dx. The first and last
    // centres of the changed box bound every read.
    return bilinearFootprintWithin(changed.x0 + 0.5 - geometry_.dx, changed.y0 + 0.5 - geometry_.dy,
                                   changed.x1 - 0.5 - geometry_.dx, changed.y1 - 0.5 - geometry_.dy, pixels_);
}

void SpotRenderer::render(const image::TileView& running, const image::TileView& shifted, const image::IRect& region,
                          float* out, std::ptrdiff_t rowStride) const {
    // Outside the extent 0; outside the disc's reach the running image as it is.
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
    // Each row of the inside part is copied as one contiguous run of 4 floats per pixel.
    for (int y = inside.y0; y < inside.y1; ++y)
        std::copy(running.at(inside.x0, y), running.at(inside.x1 - 1, y) + 4,
                  out + std::ptrdiff_t(y - region.y0) * rowStride + std::ptrdiff_t(inside.x0 - region.x0) * 4);
    renderDisc(running, shifted, region, out, rowStride);
}

void SpotRenderer::renderDisc(const image::TileView& running, const image::TileView& shifted,
                              const image::IRect& region, float* out, std::ptrdiff_t rowStride) const {
    // With all offsets 0, the sRGB encode and decode round trip is skipped.
    const bool biased = offsets_[0] != 0 || offsets_[1] != 0 || offsets_[2] != 0;
    const image::IRect disc = region.intersected(pixels_).intersected(footprint_);
    // The coverage is 1 within r and 0 from 1.55 × r on; only the ring between needs the
    // exact distance. The squared distance decides the rest with a margin far wider than
    // its rounding, so every pixel gets the coverage featherAt gives it.
    const double r0 = geometry_.radius, r1 = geometry_.radius * (1 + SpotHealConstants::feather);
    // The squared shortcut is used only where squaring r and 1.55 × r neither underflows nor
    // overflows. Otherwise featherAt decides every pixel.
    const bool squared = r0 > 1e-100 && r1 < 1e100;
    // For r = 10: inside is just below 100 and outside just above 240.25, which is 15.5².
    const double inside = r0 * r0 * (1 - 1e-9), outside = r1 * r1 * (1 + 1e-9);
    for (int y = disc.y0; y < disc.y1; ++y) {
        const double dy = y + 0.5 - geometry_.target.y;
        // A whole row is skipped when its vertical distance alone already puts it beyond the
        // reach.
        if (squared && dy * dy > outside) continue;
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = disc.x0; x < disc.x1; ++x) {
            double m;
            if (squared) {
                const double dx = x + 0.5 - geometry_.target.x;
                const double q = dx * dx + dy * dy;
                // Skipped pixels keep the running value that render already wrote.
                if (q > outside) continue;
                m = q < inside ? 1.0 : geometry_.featherAt(x + 0.5, y + 0.5);
            } else {
                m = geometry_.featherAt(x + 0.5, y + 0.5);
            }
            if (m == 0) continue;
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            const float* base = running.at(x, y);
            double copied[4];
            // Bilinear taps are clamped to the shifted view's rect, which sourceRegionOfInterest
            // made the caller cover.
            sampleChannels(shifted, bilinearTapsWithin(x + 0.5 - geometry_.dx, y + 0.5 - geometry_.dy, shifted.rect),
                           copied);
            for (int c = 0; c < 4; ++c) {
                double k = copied[c];
                // The measured shift is in sRGB-encoded units: add it in that encoding.
                if (biased && c < 3) k = srgbDecodeFast(float(srgbEncodeFast(float(k)) + offsets_[std::size_t(c)]));
                // For example m = 0.5, base 0.2 and copy 0.6 give 0.4.
                o[c] = float(base[c] * (1 - m) + k * m);
            }
        }
    }
}

} // namespace vesk
