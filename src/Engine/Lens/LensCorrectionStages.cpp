#include "Engine/Lens/LensCorrectionStages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "Engine/Kernels/BilinearSampling.h"
#include "Engine/Kernels/CheckedInt.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Simd.h"

#if VESK_SIMD_AVX2
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

// Amounts read from a recipe are finite; anything else set by other code acts as 0.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

using Lanes = image::detail::PixelLanes;
using image::detail::loadPixelLanes;

#if VESK_SIMD_AVX2

// One row of the warp as the fused blocks below see it: per moving channel the column
// terms (offset from the centre and its normalised square, as floats) and the row's,
// and the taps' arrays, filled only for blocks that fall back to one pixel at a time.
struct WarpRow {
    const float* dx[3];
    const float* nx2[3];
    float dy[3], ny2[3];
    bool moves[3];
    float k, ux, uy, firstX, firstY, lastX, lastY;
    std::int32_t base, rowStep;
    std::int32_t* offset[3];
    float* fx[3];
    float* fy[3];
    std::int32_t* inside[3];
    std::int32_t* allInside;
};

// The row's constants of WarpRow as vectors, made once per row.
struct WarpConstants {
    __m256 k, ux, uy, firstX, firstY, lastX, lastY, dy[3], ny2[3];
    __m256i base[3], rowStep;
};

// The taps of eight pixels from i, found in registers with the float steps of rowTaps,
// then sampled with AVX2 gathers (the float steps of the pixel-by-pixel path, no fused
// multiply-adds) when every moving channel of all eight samples inside.
// Otherwise nothing is written to `o`: the taps and the flags go to the row's arrays for
// the pixel-by-pixel path, and the result is false.
VESK_AVX2 inline __attribute__((always_inline)) bool warpFused8(const WarpRow& R, const WarpConstants& K, int i,
                                                                const float* origin, std::ptrdiff_t stride,
                                                                const float* here, const float* gains,
                                                                bool keepAboveZero, bool opaque, float* o) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 u[3] = {zero, zero, zero}, v[3] = {zero, zero, zero}, in[3] = {zero, zero, zero};
    __m256 all = image::detail::allLanes();
    for (int c = 0; c < 3; ++c) {
        if (!R.moves[c]) continue;
        const __m256 f = _mm256_add_ps(_mm256_set1_ps(1.0f),
                                       _mm256_mul_ps(K.k, _mm256_add_ps(_mm256_loadu_ps(R.nx2[c] + i), K.ny2[c])));
        u[c] = _mm256_add_ps(K.ux, _mm256_mul_ps(_mm256_loadu_ps(R.dx[c] + i), f));
        v[c] = _mm256_add_ps(K.uy, _mm256_mul_ps(K.dy[c], f));
        in[c] = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(u[c], K.firstX, _CMP_GE_OQ), _mm256_cmp_ps(u[c], K.lastX, _CMP_LT_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(v[c], K.firstY, _CMP_GE_OQ), _mm256_cmp_ps(v[c], K.lastY, _CMP_LT_OQ)));
        all = _mm256_and_ps(all, in[c]);
    }
    if (!image::detail::allSet(all)) {
        // Some pixel reads near or past the edges: its taps go to the row's arrays for the
        // pixel-by-pixel path. std::min(std::max(u, first), last): max(first, u) is
        // u < first ? first : u and min(last, x) is last < x ? last : x, the very
        // selections of the standard functions.
        for (int c = 0; c < 3; ++c) {
            if (!R.moves[c]) continue;
            const __m256 uc = _mm256_min_ps(K.lastX, _mm256_max_ps(K.firstX, u[c]));
            const __m256 vc = _mm256_min_ps(K.lastY, _mm256_max_ps(K.firstY, v[c]));
            const __m256i xi = _mm256_cvttps_epi32(uc), yi = _mm256_cvttps_epi32(vc);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(R.offset[c] + i),
                                _mm256_add_epi32(_mm256_add_epi32(K.base[c], _mm256_mullo_epi32(yi, K.rowStep)),
                                                 _mm256_slli_epi32(xi, 2)));
            _mm256_storeu_ps(R.fx[c] + i, _mm256_sub_ps(uc, _mm256_cvtepi32_ps(xi)));
            _mm256_storeu_ps(R.fy[c] + i, _mm256_sub_ps(vc, _mm256_cvtepi32_ps(yi)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(R.inside[c] + i),
                                _mm256_srli_epi32(_mm256_castps_si256(in[c]), 31));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(R.allInside + i),
                            _mm256_srli_epi32(_mm256_castps_si256(all), 31));
        return false;
    }
    // Every sample inside: first <= u < last, where the clamps above change nothing (a −0
    // stays −0 there too), so the positions are used as they are.
    __m256 px[4];
    image::detail::Block8 own{};
    if (!opaque || !R.moves[0] || !R.moves[1] || !R.moves[2]) own = image::detail::loadBlockInOrder(here);
    const __m256 ownOf[4] = {own.r, own.g, own.b, own.a};
    for (int c = 0; c < 3; ++c) {
        if (!R.moves[c]) {
            px[c] = ownOf[c];
            continue;
        }
        const __m256i xi = _mm256_cvttps_epi32(u[c]), yi = _mm256_cvttps_epi32(v[c]);
        const __m256 fx = _mm256_sub_ps(u[c], _mm256_cvtepi32_ps(xi));
        const __m256 fy = _mm256_sub_ps(v[c], _mm256_cvtepi32_ps(yi));
        const __m256i off =
            _mm256_add_epi32(_mm256_add_epi32(K.base[c], _mm256_mullo_epi32(yi, K.rowStep)), _mm256_slli_epi32(xi, 2));
        const __m256 a = _mm256_i32gather_ps(origin, off, 4), b = _mm256_i32gather_ps(origin + 4, off, 4);
        const __m256 d = _mm256_i32gather_ps(origin + stride, off, 4),
                     e = _mm256_i32gather_ps(origin + stride + 4, off, 4);
        px[c] = image::detail::lerp(image::detail::lerp(a, b, fx), image::detail::lerp(d, e, fx), fy);
    }
    px[3] = opaque ? _mm256_set1_ps(1.0f) : ownOf[3];
    for (int c = 0; c < 3; ++c) {
        if (keepAboveZero) px[c] = _mm256_blendv_ps(px[c], zero, _mm256_cmp_ps(px[c], zero, _CMP_LT_OQ));
        if (gains) {
            const __m256 g = _mm256_loadu_ps(gains + i);
            px[c] = _mm256_add_ps(px[c], _mm256_mul_ps(g, _mm256_sub_ps(_mm256_set1_ps(1.0f), px[c])));
        }
    }
    image::detail::storeBlockInOrder(o, {px[0], px[1], px[2], px[3]});
    return true;
}

// The blocks of eight of one row from 0 to `end` (a multiple of eight), with the row's
// constants made once; the starts of the blocks left to the pixel-by-pixel path go to
// `left`, their number is returned.
VESK_AVX2 int warpBlocks(const WarpRow& R, int end, const float* origin, std::ptrdiff_t stride, const float* rowHere,
                         const float* gains, bool keepAboveZero, bool opaque, float* rowOut, int* left) {
    WarpConstants K;
    K.k = _mm256_set1_ps(R.k), K.ux = _mm256_set1_ps(R.ux), K.uy = _mm256_set1_ps(R.uy);
    K.firstX = _mm256_set1_ps(R.firstX), K.firstY = _mm256_set1_ps(R.firstY);
    K.lastX = _mm256_set1_ps(R.lastX), K.lastY = _mm256_set1_ps(R.lastY);
    K.rowStep = _mm256_set1_epi32(R.rowStep);
    for (int c = 0; c < 3; ++c) {
        K.dy[c] = _mm256_set1_ps(R.dy[c]), K.ny2[c] = _mm256_set1_ps(R.ny2[c]);
        K.base[c] = _mm256_set1_epi32(R.base + c);
    }
    int n = 0;
    for (int i = 0; i < end; i += 8)
        if (!warpFused8(R, K, i, origin, stride, rowHere + std::ptrdiff_t(i) * 4, gains, keepAboveZero, opaque,
                        rowOut + std::ptrdiff_t(i) * 4))
            left[n++] = i;
    return n;
}
#endif

// The taps of one channel along a row (see LensWarp::render): for each pixel the flat
// offset of its lower-left tap, its two weights, and whether both tap pairs lie inside.
// A plain loop that vectorises, run through runLoop.
inline __attribute__((always_inline)) void rowTaps(float a, float b, const float* nx2, float ny2, const float* dx,
                                                   float dy, float ux, float uy, float firstX, float firstY,
                                                   float lastX, float lastY, std::int32_t base, std::int32_t rowStep,
                                                   int w, std::int32_t* offset, float* fx, float* fy,
                                                   std::int32_t* inside) {
    for (int i = 0; i < w; ++i) {
        const float f = a + b * (nx2[i] + ny2);
        const float u = ux + dx[i] * f, v = uy + dy * f;
        const bool in = (u >= firstX) & (u < lastX) & (v >= firstY) & (v < lastY);
        // Clamped first so that the conversion is defined for every position (the caller
        // keeps them finite) and the offset stays within the view.
        const float uc = std::min(std::max(u, firstX), lastX), vc = std::min(std::max(v, firstY), lastY);
        const std::int32_t xi = std::int32_t(uc), yi = std::int32_t(vc);
        fx[i] = uc - float(xi);
        fy[i] = vc - float(yi);
        offset[i] = base + yi * rowStep + xi * 4;
        inside[i] = in;
    }
}

} // namespace

LensCorrectionStages LensCorrectionStages::make(const LensCorrections& lens, const PixelRect& extent,
                                                DefringeCubeCache& cache) {
    return {LensDistortion::make(finiteOr0(lens.distortion), extent),
            ChromaticAberration::make(finiteOr0(lens.caRedCyan), finiteOr0(lens.caBlueYellow), extent),
            VignetteCorrection::make(finiteOr0(lens.vignetteCorrection), extent),
            Defringe::make(finiteOr0(lens.defringePurple), finiteOr0(lens.defringeGreen), extent, cache)};
}

std::optional<LensWarp> LensWarp::make(const std::optional<LensDistortion>& distortion,
                                       const std::optional<ChromaticAberration>& chromaticAberration,
                                       const std::optional<VignetteCorrection>& vignette, const PixelRect& e) {
    if (!distortion && !chromaticAberration && !vignette) return std::nullopt;
    LensWarp w;
    w.pixels_ = pixelRegion(e);
    const double halfDiagonal = std::hypot(e.width, e.height) * 0.5;
    if (w.pixels_.isEmpty() || !(halfDiagonal > 0) || !std::isfinite(halfDiagonal)) return std::nullopt;
    w.cx_ = e.x + e.width * 0.5;
    w.cy_ = e.y + e.height * 0.5;
    w.invNorm_ = 1 / halfDiagonal;
    w.k_ = distortion ? distortion->k() : 0.0;
    const double scales[3] = {chromaticAberration ? chromaticAberration->redScale() : 1.0, 1.0,
                              chromaticAberration ? chromaticAberration->blueScale() : 1.0};
    for (int c = 0; c < 3; ++c) {
        w.q_[c] = 1 / scales[c];
        w.moves_[c] = scales[c] != 1 || w.k_ != 0;
    }
    w.lo_[0] = w.pixels_.x0 + 0.5, w.hi_[0] = w.pixels_.x1 - 0.5;
    w.lo_[1] = w.pixels_.y0 + 0.5, w.hi_[1] = w.pixels_.y1 - 0.5;
    w.keepAboveZero_ = chromaticAberration.has_value();
    w.opaque_ = chromaticAberration.has_value() || vignette.has_value();
    w.vignette_ = vignette ? float(vignette->amount()) : 0.0f;
    return w;
}

double LensWarp::scaledOffset(double d, int c, int axis) const {
    // An unscaled channel reads its own position (pixel centres need no clamping).
    if (q_[c] == 1) return d;
    const double centre = axis == 0 ? cx_ : cy_;
    const double v = centre + d * q_[c];
    // NaN stays NaN (both comparisons fail); the samplers treat it.
    return (v < lo_[axis] ? lo_[axis] : v > hi_[axis] ? hi_[axis] : v) - centre;
}

PixelPoint LensWarp::sourceOf(PixelPoint p, int channel) const {
    const int c = std::clamp(channel, 0, 2);
    const double dx = scaledOffset(p.x - cx_, c, 0), dy = scaledOffset(p.y - cy_, c, 1);
    const double rho2 = (dx * invNorm_) * (dx * invNorm_) + (dy * invNorm_) * (dy * invNorm_);
    const double f = 1 + k_ * rho2;
    return {cx_ + dx * f, cy_ + dy * f};
}

image::IRect LensWarp::regionOfInterest(const image::IRect& region) const {
    const image::IRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return {};
    // How far a pixel's samples move grows with its distance r from the centre: the
    // region's farthest corner bounds every move.
    const double fx = std::max(std::fabs(inside.x0 - cx_), std::fabs(inside.x1 - cx_));
    const double fy = std::max(std::fabs(inside.y0 - cy_), std::fabs(inside.y1 - cy_));
    const double r = std::hypot(fx, fy), rho = r * invNorm_;
    double reach = 0;
    bool moves = false;
    for (int c = 0; c < 3; ++c) {
        if (!moves_[c]) continue;
        moves = true;
        // The scaled offset is at most r × q away (the clamp only brings it back towards
        // the pixel), then distorted by at most |k| × (r q)³ / R².
        const double q = q_[c];
        reach = std::max(reach, std::fabs(q - 1) * r + std::fabs(k_) * q * q * q * r * rho * rho);
    }
    if (!moves) return inside;
    // NaN and huge reaches fall back to the whole extent; two more pixels hold the
    // bilinear taps (and the rounding of the positions).
    const int margin = checkedToInt<int>(reach, Rounding::up, 0, image::IRect::kFar, image::IRect::kFar);
    return inside.outset(margin, margin).outset(2, 2).intersected(pixels_);
}

void LensWarp::render(const image::TileView& src, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride) const {
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
    if (inside.isEmpty()) return;
    renderRows(src, region, [&](const RowFunction& row) {
        for (int y = inside.y0; y < inside.y1; ++y)
            row(y, out + std::ptrdiff_t(y - region.y0) * rowStride + std::ptrdiff_t(inside.x0 - region.x0) * 4);
    });
}

// One region's rows of the warp, in named steps. Set up once for the region: the frame
// positions are measured in, what depends on the column alone, and the rows' working
// memory. Then, row by row: the row's own terms, the taps of its moving channels, the
// vignette gains, and the pixels (eight at a time where AVX2 runs, one at a time for the
// rest and for every pixel that reads near or past the edges).
class LensWarp::RegionRows {
public:
    RegionRows(const LensWarp& warp, const image::TileView& src, const image::IRect& inside)
        : w_(warp), src_(src), inside_(inside), width_(inside.width()),
          columnRoom_(columnScratch().lease(std::size_t(6 * width_))),
          rowRoom_(rowScratch().lease(std::size_t(width_) * 4 * 3 + std::size_t(8 * width_)))
#if VESK_SIMD_AVX2
          ,
          leftRoom_(leftScratch().lease(std::size_t(width_ / 8 + 1)))
#endif
    {
        measureFrame();
        findColumnTerms();
        layOutRowMemory();
#if VESK_SIMD_AVX2
        prepareBlocks();
#endif
    }

    void row(int y, float* rowOut) {
        const RowTerms t = rowTerms(y);
        if (flat_) findTaps(t);
        if (gain_ != 0) findGains(t);
        const float* const rowHere = src_.at(inside_.x0, y);
        int i = 0;
#if VESK_SIMD_AVX2
        if (wide_) i = blocksOfEight(t, rowHere, rowOut);
#endif
        pixelByPixel(t, rowHere, rowOut, i, width_);
    }

private:
    // The offsets of a row from the centre, scaled and clamped per channel, and their
    // normalised squares.
    struct RowTerms {
        double dy[3], ny2[3];
    };
    // One moving channel's taps along the row (see rowTaps).
    struct Taps {
        std::int32_t* offset;
        float *fx, *fy;
        std::int32_t* inside;
    };

    static ScratchVector<double>& columnScratch() {
        thread_local ScratchVector<double> scratch;
        return scratch;
    }
    static ScratchVector<float>& rowScratch() {
        thread_local ScratchVector<float> scratch;
        return scratch;
    }
    static ScratchVector<int>& leftScratch() {
        thread_local ScratchVector<int> scratch;
        return scratch;
    }

    // `src` views the input clamped to its extent. Positions are measured from the
    // extent's first pixel centre, the one frame of every tile, so that a pixel rounds its
    // positions alike in whichever tile it falls. A tap pair (i, i + 1) is read as it is
    // when first <= u < last, both of its pixels among the extent's pixels the view holds
    // (most pixels). Every other position takes the careful path, which samples the view
    // through its own taps: past the extent the view repeats the edge (or ends there, and
    // its nearest pixel is that edge).
    void measureFrame() {
        const image::IRect& pixels = w_.pixels_;
        ux_ = w_.cx_ - 0.5 - pixels.x0, uy_ = w_.cy_ - 0.5 - pixels.y0;
        const image::IRect held = src_.rect.intersected(pixels);
        firstX_ = held.x0 - pixels.x0, lastX_ = held.x1 - 1 - pixels.x0;
        firstY_ = held.y0 - pixels.y0, lastY_ = held.y1 - 1 - pixels.y0;
        stride_ = src_.stride;
        // The frame's pixel (i, j) is at origin + shift + j × stride + 4 i: offsets count
        // from the view's first pixel and, for the taps read as they are, stay within the
        // view.
        origin_ = src_.base;
        shift_ = std::ptrdiff_t(pixels.y0 - src_.rect.y0) * stride_ + std::ptrdiff_t(pixels.x0 - src_.rect.x0) * 4;
        // Offsets are 32-bit, so where the view and the extent together are large enough
        // that an offset could pass 2^31 floats, every pixel takes the careful path.
        flat_ = !held.isEmpty() && (double(pixels.height()) + src_.rect.height()) * double(stride_) +
                                           (double(pixels.width()) + src_.rect.width()) * 4 <
                                       2147483647.0;
        together_ = w_.moves_[0] && w_.moves_[1] && w_.moves_[2] && w_.q_[0] == w_.q_[1] && w_.q_[1] == w_.q_[2];
        planes_ = together_ ? 1 : 3;
        fux_ = float(ux_), fuy_ = float(uy_), ffirstX_ = float(firstX_), ffirstY_ = float(firstY_);
        flastX_ = float(lastX_), flastY_ = float(lastY_);
        // Positions stay finite in single precision, whatever the amount: pixel centres and
        // clamped scaled positions lie within the extent (ρ <= 1), so |f| <= 1 + 1e30 and
        // the offsets times f stay far below the float range. Such amounts put every sample
        // on the edges anyway.
        fk_ = float(std::clamp(w_.k_, -1e30, 1e30));
        gain_ = w_.vignette_;
        rowStep_ = std::int32_t(flat_ ? stride_ : 0);
    }

    // What depends on the column alone, once per region, per channel: the offset from
    // the centre scaled and clamped, and its normalised square.
    void findColumnTerms() {
        for (int c = 0; c < 3; ++c) {
            dxs_[c] = columnRoom_.data() + std::size_t(2 * c * width_);
            nx2_[c] = dxs_[c] + width_;
            for (int i = 0; i < width_; ++i) {
                dxs_[c][i] = w_.scaledOffset(inside_.x0 + i + 0.5 - w_.cx_, c, 0);
                nx2_[c][i] = (dxs_[c][i] * w_.invNorm_) * (dxs_[c][i] * w_.invNorm_);
            }
        }
    }

    // Per row, the taps of every moving channel are found first, in single precision and
    // in loops over the row that vectorise: the flat offset of the lower-left tap, the
    // two weights, and whether the pair of taps lies inside without clamping. The
    // sampling loop then only loads and interpolates. Here is their memory, with the
    // column terms in single precision beside it.
    void layOutRowMemory() {
        const std::size_t perPlane = std::size_t(width_) * 4; // offset, fx, fy, inside
        gains_ = rowRoom_.data() + perPlane * 3;
        allInside_ = reinterpret_cast<std::int32_t*>(gains_ + width_);
        for (int c = 0; c < 3; ++c) {
            fdx_[c] = gains_ + std::size_t(2 + 2 * c) * std::size_t(width_);
            nx2f_[c] = fdx_[c] + width_;
            for (int i = 0; i < width_; ++i) {
                fdx_[c][i] = float(dxs_[c][i]);
                nx2f_[c][i] = float(nx2_[c][i]);
            }
        }
        static_assert(sizeof(float) == sizeof(std::int32_t));
        for (int c = 0; c < 3; ++c) {
            float* base = rowRoom_.data() + perPlane * std::size_t(c);
            taps_[c] = {reinterpret_cast<std::int32_t*>(base), base + width_, base + 2 * width_,
                        reinterpret_cast<std::int32_t*>(base + 3 * width_)};
        }
    }

    RowTerms rowTerms(int y) const {
        RowTerms t;
        for (int c = 0; c < 3; ++c) {
            t.dy[c] = w_.scaledOffset(y + 0.5 - w_.cy_, c, 1);
            t.ny2[c] = (t.dy[c] * w_.invNorm_) * (t.dy[c] * w_.invNorm_);
        }
        return t;
    }

    // The taps of the pixels the blocks of eight leave (all of them without AVX2), and
    // one flag per pixel: the taps of every moving channel inside.
    void findTaps(const RowTerms& t) {
        const int from = fusedEnd_;
        const std::int32_t base = std::int32_t(shift_);
        for (int pl = 0; pl < planes_; ++pl) {
            const int c = together_ ? 1 : pl;
            if (!w_.moves_[c]) continue;
            const Taps& P = taps_[pl];
            image::detail::runLoop<rowTaps>(1.0f, fk_, nx2f_[c] + from, float(t.ny2[c]), fdx_[c] + from, float(t.dy[c]),
                                            fux_, fuy_, ffirstX_, ffirstY_, flastX_, flastY_,
                                            base + (together_ ? 0 : c), rowStep_, width_ - from, P.offset + from,
                                            P.fx + from, P.fy + from, P.inside + from);
        }
        if (together_) return;
        for (int i = from; i < width_; ++i) allInside_[i] = 1;
        for (int c = 0; c < 3; ++c)
            if (w_.moves_[c]) {
                const std::int32_t* in = taps_[c].inside;
                for (int i = from; i < width_; ++i) allInside_[i] &= in[i];
            }
    }

    // The vignette gain follows the pixel's own distance (green is neither scaled nor
    // clamped).
    void findGains(const RowTerms& t) {
        const float fny2 = float(t.ny2[1]);
        int i = 0;
#if defined(__SSE2__)
        // Four roots at a time (the arguments are never negative).
        if (image::detail::vectorsOn())
            for (; i + 4 <= width_; i += 4) {
                const __m128 rho = _mm_sqrt_ps(_mm_add_ps(_mm_loadu_ps(nx2f_[1] + i), _mm_set1_ps(fny2)));
                _mm_storeu_ps(gains_ + i, _mm_mul_ps(_mm_set1_ps(gain_), _mm_min_ps(rho, _mm_set1_ps(1.0f))));
            }
#endif
        for (; i < width_; ++i) {
            const float rho = std::sqrt(nx2f_[1][i] + fny2);
            gains_[i] = gain_ * (rho < 1.0f ? rho : 1.0f);
        }
    }

    BilinearTaps tapsAt(double u, double v) const {
        return bilinearTapsWithin(u + 0.5 + w_.pixels_.x0, v + 0.5 + w_.pixels_.y0, src_.rect);
    }

    float channelAt(double u, double v, int c) const {
        if (u >= firstX_ && u < lastX_ && v >= firstY_ && v < lastY_) {
            const int i = int(u), j = int(v);
            const float fx = float(u - i), fy = float(v - j);
            const float* p = origin_ + (shift_ + std::ptrdiff_t(j) * stride_ + std::ptrdiff_t(i) * 4 + c);
            const float a = p[0], b = p[4], d = p[stride_], e = p[stride_ + 4];
            const float bottom = a + (b - a) * fx, top = d + (e - d) * fx;
            return bottom + (top - bottom) * fy;
        }
        return float(sampleChannel(src_, tapsAt(u, v), c));
    }

    // Pixels i ... end − 1 one at a time, the definition of every pixel.
    void pixelByPixel(const RowTerms& t, const float* rowHere, float* rowOut, int i, int end) const {
        const std::ptrdiff_t stride = stride_;
        float* o = rowOut + std::ptrdiff_t(i) * 4;
        const float* here = rowHere + std::ptrdiff_t(i) * 4;
        for (; i < end; ++i, o += 4, here += 4) {
            // The pixel stays in one vector register from the samples to the store.
            Lanes v;
            if (together_) {
                const Taps& P = taps_[0];
                if (flat_ && P.inside[i]) {
                    const float* p = origin_ + P.offset[i];
                    const float fx = P.fx[i], fy = P.fy[i];
                    const Lanes a = loadPixelLanes(p), b = loadPixelLanes(p + 4), d = loadPixelLanes(p + stride),
                                e = loadPixelLanes(p + stride + 4);
                    const Lanes bottom = a + (b - a) * fx, top = d + (e - d) * fx;
                    v = bottom + (top - bottom) * fy;
                } else {
                    const double f = 1 + w_.k_ * (nx2_[1][i] + t.ny2[1]);
                    float s[4];
                    samplePixel(src_, tapsAt(ux_ + dxs_[1][i] * f, uy_ + t.dy[1] * f), s);
                    v = loadPixelLanes(s);
                }
            } else if (flat_ && allInside_[i]) {
                // Every moving channel samples inside (most pixels): no clamping.
                float c3[3] = {here[0], here[1], here[2]};
                for (int c = 0; c < 3; ++c) {
                    if (!w_.moves_[c]) continue;
                    const float* p = origin_ + taps_[c].offset[i];
                    const float fx = taps_[c].fx[i], fy = taps_[c].fy[i];
                    const float lo = p[0] + (p[4] - p[0]) * fx, hi = p[stride] + (p[stride + 4] - p[stride]) * fx;
                    c3[c] = lo + (hi - lo) * fy;
                }
                v = Lanes{c3[0], c3[1], c3[2], here[3]};
            } else {
                float c3[3];
                for (int c = 0; c < 3; ++c) {
                    if (!w_.moves_[c]) {
                        c3[c] = here[c];
                        continue;
                    }
                    const double f = 1 + w_.k_ * (nx2_[c][i] + t.ny2[c]);
                    c3[c] = channelAt(ux_ + dxs_[c][i] * f, uy_ + t.dy[c] * f, c);
                }
                v = Lanes{c3[0], c3[1], c3[2], here[3]};
            }
            if (w_.keepAboveZero_) v = v < 0.0f ? Lanes{} : v;
            if (gain_ != 0) v = v + gains_[i] * (1.0f - v);
            if (w_.opaque_) v[3] = 1.0f;
            std::memcpy(o, &v, sizeof v);
        }
    }

#if VESK_SIMD_AVX2
    // Channels at their own positions: eight pixels at a time where the processor has
    // AVX2, their taps found in registers (the arrays are filled only for blocks that
    // read near the edges, and for the row's last few pixels).
    void prepareBlocks() {
        wide_ = flat_ && !together_ && image::detail::hasAvx2();
        if (!wide_) return;
        for (int c = 0; c < 3; ++c) {
            R_.dx[c] = fdx_[c], R_.nx2[c] = nx2f_[c], R_.moves[c] = w_.moves_[c];
            R_.offset[c] = taps_[c].offset, R_.fx[c] = taps_[c].fx, R_.fy[c] = taps_[c].fy,
            R_.inside[c] = taps_[c].inside;
        }
        R_.k = fk_, R_.ux = fux_, R_.uy = fuy_, R_.firstX = ffirstX_, R_.firstY = ffirstY_, R_.lastX = flastX_,
        R_.lastY = flastY_;
        R_.base = std::int32_t(shift_), R_.rowStep = rowStep_, R_.allInside = allInside_;
        fusedEnd_ = width_ - width_ % 8;
    }

    // The blocks of eight of the row; the blocks that read near the edges go pixel by
    // pixel. Returns where the pixel-by-pixel rest of the row starts.
    int blocksOfEight(const RowTerms& t, const float* rowHere, float* rowOut) {
        for (int c = 0; c < 3; ++c) R_.dy[c] = float(t.dy[c]), R_.ny2[c] = float(t.ny2[c]);
        const float* g = gain_ != 0 ? gains_ : nullptr;
        int* const leftBlocks = leftRoom_.data();
        const int left =
            warpBlocks(R_, fusedEnd_, origin_, stride_, rowHere, g, w_.keepAboveZero_, w_.opaque_, rowOut, leftBlocks);
        for (int b = 0; b < left; ++b) pixelByPixel(t, rowHere, rowOut, leftBlocks[b], leftBlocks[b] + 8);
        return fusedEnd_;
    }
#endif

    const LensWarp& w_;
    const image::TileView& src_;
    const image::IRect inside_;
    const int width_;
    // The frame.
    double ux_ = 0, uy_ = 0, firstX_ = 0, lastX_ = 0, firstY_ = 0, lastY_ = 0;
    std::ptrdiff_t stride_ = 0, shift_ = 0;
    const float* origin_ = nullptr;
    bool flat_ = false, together_ = false;
    int planes_ = 1;
    float fux_ = 0, fuy_ = 0, ffirstX_ = 0, ffirstY_ = 0, flastX_ = 0, flastY_ = 0, fk_ = 0, gain_ = 0;
    std::int32_t rowStep_ = 0;
    // The column terms, in double and in single precision, and the row's taps and gains.
    const ScratchVector<double>::Lease columnRoom_;
    const ScratchVector<float>::Lease rowRoom_;
    double* dxs_[3] = {};
    double* nx2_[3] = {};
    float* fdx_[3] = {};
    float* nx2f_[3] = {};
    float* gains_ = nullptr;
    std::int32_t* allInside_ = nullptr;
    Taps taps_[3] = {};
    // Where the blocks of eight end (none without AVX2).
    int fusedEnd_ = 0;
#if VESK_SIMD_AVX2
    const ScratchVector<int>::Lease leftRoom_;
    bool wide_ = false;
    WarpRow R_{};
#endif
};

void LensWarp::renderRows(const image::TileView& src, const image::IRect& region,
                          const std::function<void(const RowFunction&)>& use) const {
    const image::IRect inside = region.intersected(pixels_);
    if (inside.isEmpty()) return;
    RegionRows rows(*this, src, inside);
    use([&rows](int y, float* rowOut) { rows.row(y, rowOut); });
}

} // namespace vesk
