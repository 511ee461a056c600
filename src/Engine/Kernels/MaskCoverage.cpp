#include "Engine/Kernels/MaskCoverage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Platform/Image/Simd.h"

namespace vesk {

namespace {

void fill(const image::IRect& region, float* out, std::ptrdiff_t rowStride, float value) {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        std::fill(row, row + region.width(), value);
    }
}

// Copies a source coverage over the part of `region` inside the extent; 0 elsewhere.
void copyInside(const image::PlaneView& src, const image::IRect& region, const image::IRect& pixels, float* out,
                std::ptrdiff_t rowStride) {
    fill(region, out, rowStride, 0.0f);
    image::IRect inside = region.intersected(pixels).intersected(src.rect);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = inside.x0; x < inside.x1; ++x) {
            float v = src.at(x, y);
            row[x - region.x0] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        }
    }
}

} // namespace

double visionFeatherRadius(double feather, const PixelRect& e) {
    if (!(feather > 0)) return 0;
    double r = feather * 0.02 * std::min(e.width, e.height);
    return (r > 0.5 && std::isfinite(r)) ? r : 0;
}

void combineCoverage(MaskOp op, float* acc, std::ptrdiff_t accStride, const float* term, std::ptrdiff_t termStride,
                     const image::IRect& region) {
    const int w = region.width();
    for (int y = 0; y < region.height(); ++y) {
        float* a = acc + std::ptrdiff_t(y) * accStride;
        const float* t = term + std::ptrdiff_t(y) * termStride;
        switch (op) {
        case MaskOp::union_:
            for (int x = 0; x < w; ++x) a[x] = std::max(a[x], t[x]);
            break;
        case MaskOp::intersect:
            for (int x = 0; x < w; ++x) a[x] = std::min(a[x], t[x]);
            break;
        case MaskOp::subtract:
            for (int x = 0; x < w; ++x) a[x] = a[x] * (1.0f - t[x]);
            break;
        }
    }
}

MaskCoveragePlan MaskCoveragePlan::prepare(const MaskSpec& spec, const PixelRect& extent, std::stop_token stop) {
    image::IRect pixels = pixelRegion(extent);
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
        if (!col->range.colorTarget) return MaskCoveragePlan(spec, pixels, Range{std::nullopt, false, true});
        // The colour alone: the whole luminance window.
        RangeMaskSpec r = col->range;
        r.luminanceLow = 0;
        r.luminanceHigh = 1;
        r.colorEnabled = true;
        return MaskCoveragePlan(spec, pixels, Range{RangeCube::make(r), col->inverted, false});
    }
    return MaskCoveragePlan(spec, pixels, Vision{spec.inverted()});
}

bool MaskCoveragePlan::needsContent() const {
    const Range* r = std::get_if<Range>(&kernel_);
    return r && !r->requiresTarget && r->cube.has_value();
}

bool MaskCoveragePlan::isVisionMask() const { return std::holds_alternative<Vision>(kernel_); }

bool MaskCoveragePlan::isGeometric() const {
    return std::holds_alternative<Black>(kernel_) || std::holds_alternative<EllipseCoverage>(kernel_) ||
           std::holds_alternative<LinearCoverage>(kernel_) || std::holds_alternative<BrushCoverage>(kernel_);
}

bool MaskCoveragePlan::stopped() const {
    const BrushCoverage* b = std::get_if<BrushCoverage>(&kernel_);
    return b && b->stopped();
}

image::IRect MaskCoveragePlan::contentRegionOfInterest(const image::IRect& region) const {
    return needsContent() ? region.intersected(pixels_) : image::IRect{};
}

bool MaskCoveragePlan::render(const image::IRect& region, const MaskSources& sources, float* out,
                              std::ptrdiff_t rowStride, std::stop_token stop, bool shapeOnly) const {
    if (region.isEmpty()) return true;
    if (const auto* e = std::get_if<EllipseCoverage>(&kernel_)) {
        e->render(region, out, rowStride, shapeOnly);
        return true;
    }
    if (const auto* l = std::get_if<LinearCoverage>(&kernel_)) {
        l->render(region, out, rowStride, shapeOnly);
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
        image::IRect inside = region.intersected(pixels_);
        const image::IRect measured = r->cube ? inside.intersected(sources.content->rect) : image::IRect{};
        // The cube writes every value it measures.
        if (measured != region) fill(region, out, rowStride, 0.0f);
        if (r->cube) {
            if (!measured.isEmpty()) {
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
        std::optional<image::PlaneView> raster;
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

image::IRect LocalCoveragePlan::contentRegionOfInterest(const image::IRect& region) const {
    image::IRect roi;
    for (const Term& t : terms_) roi = roi.united(t.plan.contentRegionOfInterest(region));
    return roi;
}

namespace {

// Range values are measured in whole blocks of this many pixels of a row: a block with
// one pixel whose value can matter is measured throughout, so that rows are not cut into
// runs too short to measure efficiently.
constexpr int kBlock = 16;

// One row of values that force the combination to +0: where they are +0 (the
// combination so far, or a term intersected later), or 1 (a term subtracted later).
struct ForcingRow {
    const float* values;
    bool atOne;
};

inline bool forces(const ForcingRow& f, float v) { return f.atOne ? v == 1.0f : std::bit_cast<std::uint32_t>(v) == 0u; }

// Whether some pixel of [xa, xb) is forced by none of the rows.
bool anyUnforced(const ForcingRow* rows, std::size_t count, int xa, int xb) {
    for (int x = xa; x < xb; ++x)
        if (std::none_of(rows, rows + count, [x](const ForcingRow& f) { return forces(f, f.values[x]); })) return true;
    return false;
}

#if VESK_SIMD_AVX2
// The lanes of the eight values from x on that a row forces.
VESK_AVX2 inline __m256i forced8(const ForcingRow& f, int x) {
    const __m256 v = _mm256_loadu_ps(f.values + x);
    return f.atOne ? _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_EQ_OQ))
                   : _mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_setzero_si256());
}

// blockFlags sixteen pixels at a time, a last short block pixel by pixel.
VESK_AVX2 void blockFlagsAvx2(const ForcingRow* rows, std::size_t count, int w, std::uint8_t* flags) {
    static_assert(kBlock == 16);
    int b = 0;
    for (; (b + 1) * kBlock <= w; ++b) {
        const int x = b * kBlock;
        __m256i low = _mm256_set1_epi32(-1), high = low;
        for (std::size_t k = 0; k < count; ++k) {
            low = _mm256_andnot_si256(forced8(rows[k], x), low);
            high = _mm256_andnot_si256(forced8(rows[k], x + 8), high);
        }
        const __m256i unforced = _mm256_or_si256(low, high);
        flags[b] = !_mm256_testz_si256(unforced, unforced);
    }
    if (b * kBlock < w) flags[b] = anyUnforced(rows, count, b * kBlock, w);
}
#endif

// flags[b]: whether block b of a row of w pixels holds a pixel that none of the rows
// force.
void blockFlags(const ForcingRow* rows, std::size_t count, int w, std::uint8_t* flags) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) {
        blockFlagsAvx2(rows, count, w, flags);
        return;
    }
#endif
    for (int b = 0; b * kBlock < w; ++b) flags[b] = anyUnforced(rows, count, b * kBlock, std::min((b + 1) * kBlock, w));
}

} // namespace

#if VESK_SIMD_AVX2
// nonZeroBlocks over the whole blocks: a value is +0 exactly when all its bits are clear.
VESK_AVX2 int nonZeroBlocksAvx2(const float* row, int n, std::uint8_t* flags) {
    int b = 0;
    for (; (b + 1) * kBlock <= n; ++b) {
        const auto* p = reinterpret_cast<const __m256i*>(row + b * kBlock);
        const __m256i bits = _mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
        flags[b] = !_mm256_testz_si256(bits, bits);
    }
    return b;
}
#endif

void nonZeroBlocks(const float* row, int n, std::uint8_t* flags) {
    int b = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) b = nonZeroBlocksAvx2(row, n, flags);
#endif
    const ForcingRow zeros{row, false};
    for (; b * kBlock < n; ++b) flags[b] = anyUnforced(&zeros, 1, b * kBlock, std::min((b + 1) * kBlock, n));
}

bool LocalCoveragePlan::render(const image::IRect& region, const MaskSources& sources, float* out,
                               std::ptrdiff_t rowStride, std::stop_token stop) const {
    if (region.isEmpty()) return !stopped_;
    if (stopped_ || terms_.empty()) {
        fill(region, out, rowStride, 0.0f);
        return !stopped_;
    }
    if (sources.content && sources.content->base && terms_.size() > 1 &&
        std::any_of(terms_.begin(), terms_.end(), [](const Term& t) { return t.plan.needsContent(); }))
        return renderSkipping(region, sources, out, rowStride, stop);
    if (!terms_.front().plan.render(region, sources, out, rowStride, stop)) return false;
    if (terms_.size() == 1) return true;
    // Every term fills its whole region, so the scratch plane needs no clearing first.
    const auto scratch = std::make_unique_for_overwrite<float[]>(std::size_t(region.area()));
    for (std::size_t i = 1; i < terms_.size(); ++i) {
        if (stop.stop_requested()) return false;
        const Term& t = terms_[i];
        if (!t.plan.render(region, sources, scratch.get(), region.width(), stop)) return false;
        combineCoverage(t.op.value_or(MaskOp::union_), out, rowStride, scratch.get(), region.width(), region);
    }
    return true;
}

// The terms combined in order as in render, with each range term measured only where
// its value can matter. A pixel's range value cannot matter where the combination so far
// is +0 and the term intersects or subtracts (min(+0, t) and +0 × (1 − t) are +0 for
// any t in +0...1), nor where a later geometric term forces +0 (intersecting with +0,
// subtracting 1) while every term before that one gives +0 or values in (0, 1]: the
// combination just before it is then +0 or in (0, 1] whatever the range value was, and
// +0 after it. Range values are such values (trilinear interpolations of weights in
// +0...1, never −0 or NaN), and so are the +0 filled in where they are not measured, so
// every pixel keeps its bits. The geometric terms that can force are rendered first.
bool LocalCoveragePlan::renderSkipping(const image::IRect& region, const MaskSources& sources, float* out,
                                       std::ptrdiff_t rowStride, const std::stop_token& stop) const {
    const std::size_t n = terms_.size();
    const int w = region.width(), h = region.height();
    const std::size_t area = std::size_t(region.area());
    auto opOf = [&](std::size_t i) { return terms_[i].op.value_or(MaskOp::union_); };
    // unitBefore[i]: every term before i gives +0 or values in (0, 1].
    std::vector<bool> unitBefore(n + 1, true);
    for (std::size_t i = 0; i < n; ++i) unitBefore[i + 1] = unitBefore[i] && terms_[i].plan.valuesWithinUnit();
    std::size_t firstMeasured = 0;
    while (!terms_[firstMeasured].plan.needsContent()) ++firstMeasured;
    // Planes are filled whole before they are read (a term renders its whole region, or
    // its needed runs with +0 between them), so none is cleared first. A radial or linear
    // term is rendered first in shape only: its spans of one value are all that can force.
    std::vector<std::unique_ptr<float[]>> early(n);
    std::vector<bool> shapeOnly(n, false);
    for (std::size_t k = firstMeasured + 1; k < n; ++k) {
        if (!terms_[k].plan.isGeometric() || opOf(k) == MaskOp::union_ || !unitBefore[k]) continue;
        if (stop.stop_requested()) return false;
        early[k] = std::make_unique_for_overwrite<float[]>(area);
        const auto& kernel = terms_[k].plan.kernel_;
        shapeOnly[k] =
            std::holds_alternative<EllipseCoverage>(kernel) || std::holds_alternative<LinearCoverage>(kernel);
        if (!terms_[k].plan.render(region, sources, early[k].get(), w, stop, shapeOnly[k])) return false;
    }
    // Whether row r of the combination holds a value other than +0.
    std::vector<std::uint8_t> rowFlags(std::size_t((w + kBlock - 1) / kBlock));
    auto holdsValue = [&](int r) {
        nonZeroBlocks(out + std::ptrdiff_t(r) * rowStride, w, rowFlags.data());
        return std::any_of(rowFlags.begin(), rowFlags.end(), [](std::uint8_t v) { return v != 0; });
    };

    std::unique_ptr<float[]> scratch;
    std::vector<std::uint8_t> blocks;
    std::vector<ForcingRow> forcing(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && stop.stop_requested()) return false;
        const Term& t = terms_[i];
        float* dst = out;
        std::ptrdiff_t dstStride = rowStride;
        if (early[i]) {
            dst = early[i].get();
            dstStride = w;
        } else if (i > 0) {
            if (!scratch) scratch = std::make_unique_for_overwrite<float[]>(area);
            dst = scratch.get();
            dstStride = w;
        }
        if (early[i]) {
            // Rendered first.
        } else if (!t.plan.needsContent()) {
            if (!t.plan.render(region, sources, dst, dstStride, stop)) return false;
        } else {
            // Pass 1: which blocks of each row hold a pixel whose value can matter.
            const bool zeroStays = i > 0 && opOf(i) != MaskOp::union_ && unitBefore[i];
            const int blocksPerRow = (w + kBlock - 1) / kBlock;
            blocks.assign(std::size_t(h) * std::size_t(blocksPerRow), 0);
            bool all = true;
            for (int r = 0; r < h; ++r) {
                std::size_t count = 0;
                if (zeroStays) forcing[count++] = {out + std::ptrdiff_t(r) * rowStride, false};
                for (std::size_t k = i + 1; k < n; ++k)
                    if (early[k])
                        forcing[count++] = {early[k].get() + std::size_t(r) * std::size_t(w),
                                            opOf(k) == MaskOp::subtract};
                std::uint8_t* flags = blocks.data() + std::size_t(r) * std::size_t(blocksPerRow);
                blockFlags(forcing.data(), count, w, flags);
                all = all && std::all_of(flags, flags + blocksPerRow, [](std::uint8_t f) { return f != 0; });
            }
            // Pass 2: the region at once when every block is needed, else the runs of
            // needed blocks row by row, +0 between them.
            if (all) {
                if (!t.plan.render(region, sources, dst, dstStride, stop)) return false;
            } else {
                for (int r = 0; r < h; ++r) {
                    const std::uint8_t* flags = blocks.data() + std::size_t(r) * std::size_t(blocksPerRow);
                    float* row = dst + std::ptrdiff_t(r) * dstStride;
                    for (int b = 0; b < blocksPerRow;) {
                        const int skipFrom = b;
                        while (b < blocksPerRow && !flags[b]) ++b;
                        std::fill(row + skipFrom * kBlock, row + std::min(b * kBlock, w), 0.0f);
                        if (b == blocksPerRow) break;
                        const int from = b;
                        while (b < blocksPerRow && flags[b]) ++b;
                        const int x0 = from * kBlock, x1 = std::min(b * kBlock, w);
                        const image::IRect run{region.x0 + x0, region.y0 + r, region.x0 + x1, region.y0 + r + 1};
                        if (!t.plan.render(run, sources, row + x0, dstStride, stop)) return false;
                    }
                }
            }
        }
        if (!shapeOnly[i]) {
            if (i > 0) combineCoverage(opOf(i), out, rowStride, dst, dstStride, region);
            continue;
        }
        // Rows of the combination that are +0 throughout stay so (the term intersects or
        // subtracts values in 0...1): the term's values are rendered, and combined, over
        // the runs of other rows alone.
        for (int r = 0, e = 0; r < h; r = e + 1) {
            for (e = r; e < h && holdsValue(e);) ++e;
            if (e == r) continue;
            const image::IRect rows{region.x0, region.y0 + r, region.x1, region.y0 + e};
            float* values = dst + std::ptrdiff_t(r) * dstStride;
            if (!t.plan.render(rows, sources, values, dstStride, stop)) return false;
            combineCoverage(opOf(i), out + std::ptrdiff_t(r) * rowStride, rowStride, values, dstStride, rows);
        }
    }
    return true;
}

} // namespace vesk
