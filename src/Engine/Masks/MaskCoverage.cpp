/*
 * Turns mask specifications into per-pixel coverage for a rectangle. MaskCoveragePlan::prepare
 * picks one kernel per spec for an extent: ellipse, linear, brush, range cube or vision raster.
 * render then fills a region from that kernel. LocalCoveragePlan prepares a plan per mask term and
 * renders the first term into the output; each later term goes into a scratch buffer that
 * combineCoverage folds in. A stop token checked during preparation and between terms makes render
 * return false for incomplete coverage. needsContent and contentRegionOfInterest tell the caller
 * which image pixels range masks must see.
 */
#include "Engine/Masks/MaskCoverage.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

void fill(const RegionRect& region, float* out, std::ptrdiff_t rowStride, float value) {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        std::fill(row, row + region.width(), value);
    }
}

// Inverts inside the extent's pixels only: outside stays 0.
void invertInside(const RegionRect& region, const RegionRect& pixels, float* out, std::ptrdiff_t rowStride) {
    RegionRect inside = region.intersected(pixels);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = inside.x0; x < inside.x1; ++x)
            row[x - region.x0] = 1.0f - row[x - region.x0];
    }
}

// Copies a source coverage over the part of `region` inside the extent; 0 elsewhere.
void copyInside(const CoverageView& src, const RegionRect& region, const RegionRect& pixels, float* out,
                std::ptrdiff_t rowStride) {
    fill(region, out, rowStride, 0.0f);
    RegionRect inside = region.intersected(pixels).intersected(src.rect);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = inside.x0; x < inside.x1; ++x) {
            float v = src.at(x, y);
            row[x - region.x0] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        }
    }
}

} // namespace

// The radius is 2% of the shorter side per unit of feather: feather 0.5 on a 4000 × 3000 extent
// gives 0.5 × 0.02 × 3000 = 30. A feather not above 0, or a radius of 0.5 or less or not finite,
// gives 0.
double visionFeatherRadius(double feather, const PixelRect& e) {
    if (!(feather > 0)) return 0;
    double r = feather * 0.02 * std::min(e.width, e.height);
    return (r > 0.5 && std::isfinite(r)) ? r : 0;
}

// Folds a term into the accumulator row by row. Union takes the larger value, intersect the
// smaller, and subtract scales by 1 − term, so acc 0.8 minus term 0.25 gives 0.6. Both buffers
// cover the same region but have their own strides.
void combineCoverage(MaskOp op, float* acc, std::ptrdiff_t accStride, const float* term, std::ptrdiff_t termStride,
                     const RegionRect& region) {
    const int w = region.width();
    for (int y = 0; y < region.height(); ++y) {
        float* a = acc + std::ptrdiff_t(y) * accStride;
        const float* t = term + std::ptrdiff_t(y) * termStride;
        switch (op) {
        case MaskOp::union_:
            for (int x = 0; x < w; ++x)
                a[x] = std::max(a[x], t[x]);
            break;
        case MaskOp::intersect:
            for (int x = 0; x < w; ++x)
                a[x] = std::min(a[x], t[x]);
            break;
        case MaskOp::subtract:
            for (int x = 0; x < w; ++x)
                a[x] = a[x] * (1.0f - t[x]);
            break;
        }
    }
}

MaskCoveragePlan MaskCoveragePlan::prepare(const MaskSpec& spec, const PixelRect& extent, std::stop_token stop) {
    RegionRect pixels = pixelRegion(extent);
    // Black matches none of render's kernels, so render's final fill writes 0.
    if (pixels.isEmpty()) return MaskCoveragePlan(spec, pixels, Black{});
    if (auto* radial = spec.get<RadialMask>())
        return MaskCoveragePlan(spec, pixels, EllipseCoverage::fromRadial(*radial, extent));
    if (auto* linear = spec.get<LinearMask>())
        return MaskCoveragePlan(spec, pixels, LinearCoverage::fromLinear(*linear, extent));
    if (auto* brush = spec.get<BrushMask>())
        return MaskCoveragePlan(spec, pixels, BrushCoverage::fromBrush(*brush, extent, std::move(stop)));
    if (auto* lum = spec.get<LuminanceRangeMask>()) {
        // The window alone: the colour test is always off for a luminance mask.
        RangeMaskSpec r = lum->range;
        r.colorEnabled = false;
        r.colorTarget.reset();
        return MaskCoveragePlan(spec, pixels, Range{RangeCube::make(r), lum->inverted, false});
    }
    if (auto* col = spec.get<ColorRangeMask>()) {
        // A colour range without a target is marked requiresTarget. render turns that into plain
        // 0, even when the mask is inverted.
        if (!col->range.colorTarget) return MaskCoveragePlan(spec, pixels, Range{std::nullopt, false, true});
        // The colour alone: the whole luminance window.
        RangeMaskSpec r = col->range;
        r.luminanceLow = 0;
        r.luminanceHigh = 1;
        r.colorEnabled = true;
        return MaskCoveragePlan(spec, pixels, Range{RangeCube::make(r), col->inverted, false});
    }
    // Any other spec is treated as a vision mask, whose raster is requested from the sources at
    // render time.
    return MaskCoveragePlan(spec, pixels, Vision{spec.inverted()});
}

bool MaskCoveragePlan::needsContent() const {
    const Range* r = std::get_if<Range>(&kernel_);
    // Only range masks that have a target and a cube read the image. A neutral range (no cube)
    // fills 1 without it.
    return r && !r->requiresTarget && r->cube.has_value();
}

bool MaskCoveragePlan::isVisionMask() const { return std::holds_alternative<Vision>(kernel_); }

bool MaskCoveragePlan::stopped() const {
    const BrushCoverage* b = std::get_if<BrushCoverage>(&kernel_);
    return b && b->stopped();
}

RegionRect MaskCoveragePlan::contentRegionOfInterest(const RegionRect& region) const {
    return needsContent() ? region.intersected(pixels_) : RegionRect{};
}

bool MaskCoveragePlan::render(const RegionRect& region, const MaskSources& sources, float* out,
                              std::ptrdiff_t rowStride, std::stop_token stop) const {
    if (region.isEmpty()) return true;
    if (const auto* e = std::get_if<EllipseCoverage>(&kernel_)) {
        e->render(region, out, rowStride);
        return true;
    }
    if (const auto* l = std::get_if<LinearCoverage>(&kernel_)) {
        l->render(region, out, rowStride);
        return true;
    }
    if (const auto* b = std::get_if<BrushCoverage>(&kernel_)) {
        // A plan whose preparation was stopped is incomplete: say so on every render.
        bool complete = b->render(region, out, rowStride, std::move(stop));
        return complete && !b->stopped();
    }
    if (const auto* r = std::get_if<Range>(&kernel_)) {
        // No target, or no content to measure: nothing selected, and no inversion.
        if (r->requiresTarget || !sources.content) {
            fill(region, out, rowStride, 0.0f);
            return true;
        }
        fill(region, out, rowStride, 0.0f);
        RegionRect inside = region.intersected(pixels_);
        if (r->cube) {
            // The cube runs only where the region, the extent and the content raster overlap.
            // Other extent pixels stay 0 before inversion, so an inverted mask is 1 there.
            RegionRect measured = inside.intersected(sources.content->rect);
            if (!measured.isEmpty()) {
                // o points at measured's first pixel in the output, keeping the output's row
                // stride.
                float* o = out + std::ptrdiff_t(measured.y0 - region.y0) * rowStride + (measured.x0 - region.x0);
                r->cube->render(*sources.content, measured, o, rowStride);
            }
        } else {
            // A neutral range selects everything.
            if (!inside.isEmpty())
                fill(inside, out + std::ptrdiff_t(inside.y0 - region.y0) * rowStride + (inside.x0 - region.x0),
                     rowStride, 1.0f);
        }
        if (r->inverted) invertInside(region, pixels_, out, rowStride);
        return true;
    }
    if (const auto* v = std::get_if<Vision>(&kernel_)) {
        std::optional<CoverageView> raster;
        // The raster is requested on every render with this plan's spec. With no provider or no
        // raster the output is 0 and inversion is skipped.
        if (sources.visionRaster) raster = sources.visionRaster(spec_);
        if (!raster) {
            fill(region, out, rowStride, 0.0f);
            return true;
        }
        copyInside(*raster, region, pixels_, out, rowStride);
        if (v->inverted) invertInside(region, pixels_, out, rowStride);
        return true;
    }
    fill(region, out, rowStride, 0.0f);
    return true;
}

LocalCoveragePlan LocalCoveragePlan::prepare(const LocalAdjustment& local, const PixelRect& extent,
                                             std::stop_token stop) {
    LocalCoveragePlan plan;
    for (const MaskTerm& term : local.maskTerms()) {
        // Stop is checked before each term, and a brush whose preparation was stopped also ends
        // the loop. A stopped plan holds only the terms prepared so far.
        if (stop.stop_requested()) {
            plan.stopped_ = true;
            break;
        }
        plan.terms_.push_back({MaskCoveragePlan::prepare(term.spec, extent, stop), term.op});
        if (plan.terms_.back().plan.stopped()) {
            plan.stopped_ = true;
            break;
        }
    }
    return plan;
}

bool LocalCoveragePlan::needsContent() const {
    return std::any_of(terms_.begin(), terms_.end(), [](const Term& t) { return t.plan.needsContent(); });
}

RegionRect LocalCoveragePlan::contentRegionOfInterest(const RegionRect& region) const {
    RegionRect roi;
    for (const Term& t : terms_)
        roi = roi.united(t.plan.contentRegionOfInterest(region));
    return roi;
}

bool LocalCoveragePlan::render(const RegionRect& region, const MaskSources& sources, float* out,
                               std::ptrdiff_t rowStride, std::stop_token stop) const {
    // A stopped plan returns false, and writes 0 for a non-empty region, so callers never take its
    // coverage as complete.
    if (region.isEmpty()) return !stopped_;
    if (stopped_ || terms_.empty()) {
        fill(region, out, rowStride, 0.0f);
        return !stopped_;
    }
    // The first term's op is ignored because it renders straight into out. Later terms combine
    // onto it, and a missing op means union.
    if (!terms_.front().plan.render(region, sources, out, rowStride, stop)) return false;
    if (terms_.size() == 1) return true;
    // Scratch is packed with row stride region.width() and reused for every later term.
    std::vector<float> scratch(std::size_t(region.area()));
    for (std::size_t i = 1; i < terms_.size(); ++i) {
        // A stop between terms returns false with out only partly combined.
        if (stop.stop_requested()) return false;
        const Term& t = terms_[i];
        if (!t.plan.render(region, sources, scratch.data(), region.width(), stop)) return false;
        combineCoverage(t.op.value_or(MaskOp::union_), out, rowStride, scratch.data(), region.width(), region);
    }
    return true;
}

} // namespace vesk
