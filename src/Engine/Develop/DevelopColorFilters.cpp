#include "Engine/Develop/DevelopColorFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/Image/Color.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Node.h"
#include "Platform/Image/Simd.h"
#include "Platform/Image/Luma.h"

namespace vesk::develop {

using image::Image;
using image::kLumaB;
using image::kLumaG;
using image::kLumaR;
using image::NodePtr;
using image::PointFn;

namespace {

// A point stage of `kind` over `input`, keyed on `params` (image/NodeKey.h).
template <typename P> Image pointStage(const Image& input, const char* kind, P params, PointFn fn) {
    return Image(image::pointNode(kind, {input.node()}, input.extent(), std::move(params), {fn}));
}

// Pixels are premultiplied; the colour stages work on straight colour. A pixel without
// coverage stays transparent black.
struct Straight {
    float c[3];
    float a;
    explicit Straight(const float* p) : a(p[3]) {
        const float inv = a > 0 ? 1 / a : 0;
        for (int k = 0; k < 3; ++k) c[k] = p[k] * inv;
    }
    void store(float* d) const {
        const float k = a > 0 ? a : 0;
        for (int i = 0; i < 3; ++i) d[i] = c[i] * k;
        d[3] = a;
    }
};

// The sRGB curve is odd-symmetric, so negative values (contrast pushes dark colours
// below zero, a lowered black point maps them further down) take the fast table
// through their magnitude instead of falling back to the exact power function per value.
inline float encodeSigned(float v) { return v < 0 ? -image::srgbEncodeFast(-v) : image::srgbEncodeFast(v); }
inline float decodeSigned(float e) { return e < 0 ? -image::srgbDecodeFast(-e) : image::srgbDecodeFast(e); }

// A per-channel function of linear values, f(c) = decode(g(encode(c))), tabulated over
// the float bit pattern from 2^-12 to 2^4 with 256 entries per octave, so one lookup
// replaces an encode, the curve and a decode per value, and the steep start of the sRGB
// curve gets as many entries as its flat end. Values outside (negative, deep black,
// far highlights) and NaN take the exact path.
class ChannelTable {
public:
    template <typename Exact> explicit ChannelTable(Exact exact) : table_(kEntries + 1) {
        for (std::uint32_t i = 0; i <= kEntries; ++i) {
            const std::uint32_t bits = kLowBits + (i << kShift);
            float x;
            std::memcpy(&x, &bits, 4);
            table_[i] = exact(x);
        }
    }
    template <typename Exact> float operator()(float v, Exact exact) const {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        const std::uint32_t rel = bits - kLowBits; // wraps for values below the table
        if (rel >= kEntries << kShift) return exact(v);
        const std::uint32_t i = rel >> kShift;
        // Within one entry the float grows linearly with its bit pattern.
        const float w = float(rel & ((1u << kShift) - 1)) * (1.0f / float(1u << kShift));
        return table_[i] + (table_[i + 1] - table_[i]) * w;
    }

    const float* data() const { return table_.data(); }

    static constexpr std::uint32_t kLowBits = 0x39800000u; // 2^-12
    static constexpr std::uint32_t kShift = 23 - 8;        // 8 mantissa bits index an octave
    static constexpr std::uint32_t kEntries = 16u << 8;    // 2^-12 ... 2^4

private:
    std::vector<float> table_;
};

#if VESK_SIMD_AVX2
// Eight pixels at a time on processors with AVX2, one vector per channel (see Simd.h).
// Multiplications and additions stay separate (no fused multiply-add), so each lane
// computes exactly what the scalar loops below compute.
using image::detail::Block8;
using image::detail::hasAvx2;

// Eight premultiplied pixels, straightened: colour divided by alpha (0 without
// coverage); `keep` is the alpha the colour is multiplied by again (0 when not positive).
struct Straight8 {
    __m256 r, g, b, a, keep;
    bool opaque;
};
VESK_AVX2 inline Straight8 straight8(const float* s) {
    const Block8 v = image::detail::loadBlock(s);
    if (image::detail::allOpaque(v)) return {v.r, v.g, v.b, v.a, v.a, true};
    const __m256 positive = _mm256_cmp_ps(v.a, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 inv = image::detail::reciprocalOrZero(v.a);
    return {_mm256_mul_ps(v.r, inv),      _mm256_mul_ps(v.g, inv),
            _mm256_mul_ps(v.b, inv),      v.a,
            _mm256_and_ps(v.a, positive), false};
}
VESK_AVX2 inline void store8(float* d, const Straight8& p, __m256 r, __m256 g, __m256 b) {
    if (!p.opaque) r = _mm256_mul_ps(r, p.keep), g = _mm256_mul_ps(g, p.keep), b = _mm256_mul_ps(b, p.keep);
    image::detail::storeBlock(d, {r, g, b, p.a});
}
// Rec. 709 luma, summed in the scalar order.
VESK_AVX2 inline __m256 luma8(__m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kLumaR), r), _mm256_mul_ps(_mm256_set1_ps(kLumaG), g)),
        _mm256_mul_ps(_mm256_set1_ps(kLumaB), b));
}
VESK_AVX2 inline __m256 towardsLuma8(__m256 c, __m256 y, __m256 k) {
    return _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(c, y), k));
}
// encodeSigned and decodeSigned on eight values: the fast curve of the magnitude, negated
// where the value is below zero (not where only its sign bit is set: -0 takes the
// curve itself, as in the scalar code). Lanes off the fast curve's tables clear `ok`.
VESK_AVX2 inline __m256 negativeLanes(__m256 v) {
    return _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_set1_ps(-0.0f));
}
VESK_AVX2 inline __m256 encodeSigned8(__m256 v, __m256& ok) {
    const __m256 sign = negativeLanes(v);
    return _mm256_xor_ps(image::detail::encode8(_mm256_xor_ps(v, sign), ok), sign);
}
VESK_AVX2 inline __m256 decodeSigned8(__m256 e, __m256& ok) {
    const __m256 sign = negativeLanes(e);
    return _mm256_xor_ps(image::detail::decode8(_mm256_xor_ps(e, sign), ok), sign);
}
// A channel table for eight values: the table where it covers them, elsewhere the exact
// function, in vector (`exact8`, which clears `ok` on lanes it cannot do) or, for the
// lanes left, in the scalar code (`exact`) one value each.
// Dark channels often lie below zero in whole blocks, so the table is only read when
// some lane is on it, and the table's lanes reach exact8 as NaN (their results are not
// used): then exact8 reads only the tables the other lanes need.
template <typename Exact8, typename Exact>
VESK_AVX2 inline __m256 channel8(const ChannelTable& t, __m256 c, Exact8 exact8, Exact exact) {
    const __m256i rel = _mm256_sub_epi32(_mm256_castps_si256(c), _mm256_set1_epi32(int(ChannelTable::kLowBits)));
    const __m256i last = _mm256_set1_epi32(int((ChannelTable::kEntries << ChannelTable::kShift) - 1));
    const __m256i onTable = _mm256_cmpeq_epi32(_mm256_min_epu32(rel, last), rel);
    const __m256 inside = _mm256_castsi256_ps(onTable);
    const int covered = _mm256_movemask_ps(inside);
    if (covered == 0xff) return image::detail::bitTableLerp<ChannelTable::kShift>(t.data(), rel, onTable);
    __m256 ok = image::detail::allLanes();
    __m256 out = exact8(_mm256_or_ps(c, inside), ok);
    if (covered != 0)
        out = _mm256_blendv_ps(out, image::detail::bitTableLerp<ChannelTable::kShift>(t.data(), rel, onTable), inside);
    return image::detail::patchLanes(out, c, _mm256_or_ps(ok, inside), exact);
}
#endif

// ---- colour controls ----

struct ControlsParams {
    float contrast, saturation;
    float contrastExact(float c) const { return decodeSigned((encodeSigned(c) - 0.5f) * contrast + 0.5f); }
#if VESK_SIMD_AVX2
    VESK_AVX2 __m256 contrastExact8(__m256 c, __m256& ok) const {
        const __m256 half = _mm256_set1_ps(0.5f);
        const __m256 e = _mm256_add_ps(
            _mm256_mul_ps(_mm256_sub_ps(encodeSigned8(c, ok), half), _mm256_set1_ps(contrast)), half);
        return decodeSigned8(e, ok);
    }
#endif
    std::optional<ChannelTable> contrastTable; // when contrast != 1
    auto keyFields() const { return std::tie(contrast, saturation); } // the table follows contrast
};
void controlsPixel(const ControlsParams& cp, const float* s, float* d) {
    Straight px(s);
    if (cp.saturation != 1) {
        const float y = kLumaR * px.c[0] + kLumaG * px.c[1] + kLumaB * px.c[2];
        for (float& c : px.c) c = y + (c - y) * cp.saturation;
    }
    if (cp.contrastTable)
        for (float& c : px.c) c = (*cp.contrastTable)(c, [&cp](float v) { return cp.contrastExact(v); });
    px.store(d);
}
#if VESK_SIMD_AVX2
VESK_AVX2 void controlsRowAvx2(const ControlsParams& cp, float* d, const float* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const Straight8 px = straight8(s + 4 * i);
        __m256 r = px.r, g = px.g, b = px.b;
        if (cp.saturation != 1) {
            const __m256 y = luma8(r, g, b), k = _mm256_set1_ps(cp.saturation);
            r = towardsLuma8(r, y, k), g = towardsLuma8(g, y, k), b = towardsLuma8(b, y, k);
        }
        if (cp.contrastTable) {
            const ChannelTable& t = *cp.contrastTable;
            const auto exact8 = [&cp](__m256 c, __m256& ok) VESK_AVX2 { return cp.contrastExact8(c, ok); };
            const auto exact = [&cp](float v) { return cp.contrastExact(v); };
            r = channel8(t, r, exact8, exact), g = channel8(t, g, exact8, exact), b = channel8(t, b, exact8, exact);
        }
        store8(d + 4 * i, px, r, g, b);
    }
    for (; i < n; ++i) controlsPixel(cp, s + 4 * i, d + 4 * i);
}
#endif
void controlsRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const auto& cp = *static_cast<const ControlsParams*>(p);
#if VESK_SIMD_AVX2
    if (hasAvx2()) return controlsRowAvx2(cp, d, src[0], n);
#endif
    for (int i = 0; i < 4 * n; i += 4) controlsPixel(cp, src[0] + i, d + i);
}

// ---- vibrance ----

void vibrancePixel(float amount, const float* s, float* d) {
    Straight px(s);
    const float mx = std::max({px.c[0], px.c[1], px.c[2]}), mn = std::min({px.c[0], px.c[1], px.c[2]});
    const float sat = mx > 0 ? std::clamp((mx - mn) / mx, 0.0f, 1.0f) : 0.0f;
    const float k = 1 + amount * (1 - sat);
    const float y = kLumaR * px.c[0] + kLumaG * px.c[1] + kLumaB * px.c[2];
    for (float& c : px.c) c = y + (c - y) * k;
    px.store(d);
}
#if VESK_SIMD_AVX2
VESK_AVX2 void vibranceRowAvx2(float amount, float* d, const float* s, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), am = _mm256_set1_ps(amount);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const Straight8 px = straight8(s + 4 * i);
        const __m256 mx = _mm256_max_ps(_mm256_max_ps(px.r, px.g), px.b);
        const __m256 mn = _mm256_min_ps(_mm256_min_ps(px.r, px.g), px.b);
        const __m256 spread = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_div_ps(_mm256_sub_ps(mx, mn), mx)));
        const __m256 sat = _mm256_and_ps(spread, _mm256_cmp_ps(mx, zero, _CMP_GT_OQ));
        const __m256 k = _mm256_add_ps(one, _mm256_mul_ps(am, _mm256_sub_ps(one, sat)));
        const __m256 y = luma8(px.r, px.g, px.b);
        store8(d + 4 * i, px, towardsLuma8(px.r, y, k), towardsLuma8(px.g, y, k), towardsLuma8(px.b, y, k));
    }
    for (; i < n; ++i) vibrancePixel(amount, s + 4 * i, d + 4 * i);
}
#endif
void vibranceRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float amount = *static_cast<const float*>(p);
#if VESK_SIMD_AVX2
    if (hasAvx2()) return vibranceRowAvx2(amount, d, src[0], n);
#endif
    for (int i = 0; i < 4 * n; i += 4) vibrancePixel(amount, src[0] + i, d + i);
}

// ---- tone curve ----

// A natural cubic spline's second derivatives at the knots.
std::array<double, 5> splineMoments(const TonePoints& pts) {
    constexpr int n = 5;
    std::array<double, n> m{}, u{};
    for (int i = 1; i < n - 1; ++i) {
        const double hL = pts[i][0] - pts[i - 1][0], hR = pts[i + 1][0] - pts[i][0];
        const double sig = hL / (hL + hR);
        const double q = sig * m[i - 1] + 2;
        m[i] = (sig - 1) / q;
        const double dy = (pts[i + 1][1] - pts[i][1]) / hR - (pts[i][1] - pts[i - 1][1]) / hL;
        u[i] = (6 * dy / (hL + hR) - sig * u[i - 1]) / q;
    }
    std::array<double, n> y2{};
    y2[n - 1] = 0;
    for (int k = n - 2; k >= 0; --k) y2[k] = m[k] * y2[k + 1] + u[k];
    return y2;
}

double splineAt(const TonePoints& pts, const std::array<double, 5>& y2, double x) {
    int k = 0;
    while (k < 3 && x > pts[k + 1][0]) ++k;
    const double h = pts[k + 1][0] - pts[k][0];
    const double a = (pts[k + 1][0] - x) / h, b = (x - pts[k][0]) / h;
    return a * pts[k][1] + b * pts[k + 1][1] + ((a * a * a - a) * y2[k] + (b * b * b - b) * y2[k + 1]) * h * h / 6;
}

double splineSlopeAtEnd(const TonePoints& pts, const std::array<double, 5>& y2, bool last) {
    const int k = last ? 3 : 0;
    const double h = pts[k + 1][0] - pts[k][0];
    const double secant = (pts[k + 1][1] - pts[k][1]) / h;
    return last ? secant + h * (y2[k] + 2 * y2[k + 1]) / 6 : secant - h * (2 * y2[k] + y2[k + 1]) / 6;
}

struct CurveParams {
    static constexpr int kSamples = 4096;
    float x0, x1, y0, y1, slope0, slope1;
    // 1 / (x1 - x0) when that span is a power of two (the develop curves span 0...1):
    // multiplying by it then rounds exactly as dividing, without a division per value.
    float invSpan = 0;
    std::vector<float> table; // kSamples + 1 values over [x0, x1]
    auto keyFields() const { return std::tie(x0, x1, y0, y1, slope0, slope1, invSpan, table); }
    float at(float x) const {
        if (!(x > x0)) return std::isnan(x) ? y0 : y0 + (x - x0) * slope0;
        if (x >= x1) return y1 + (x - x1) * slope1;
        const float f = (invSpan != 0 ? (x - x0) * invSpan : (x - x0) / (x1 - x0)) * kSamples;
        const int i = std::min(int(f), kSamples - 1);
        const float t = f - float(i);
        return table[std::size_t(i)] + (table[std::size_t(i) + 1] - table[std::size_t(i)]) * t;
    }
#if VESK_SIMD_AVX2
    // at() on eight values: each branch computed as the scalar code does, the lane's own
    // kept. NaN lanes come out wrong (the callers have cleared them in `ok`).
    VESK_AVX2 __m256 at8(__m256 x) const {
        const __m256 lo = _mm256_set1_ps(x0), hi = _mm256_set1_ps(x1);
        const __m256 below = _mm256_cmp_ps(x, lo, _CMP_NGT_UQ), above = _mm256_cmp_ps(x, hi, _CMP_GE_OQ);
        const __m256 inner = _mm256_andnot_ps(_mm256_or_ps(below, above), image::detail::allLanes());
        const __m256 offset = _mm256_sub_ps(x, lo);
        const __m256 unit = invSpan != 0 ? _mm256_mul_ps(offset, _mm256_set1_ps(invSpan))
                                         : _mm256_div_ps(offset, _mm256_set1_ps(x1 - x0));
        const __m256 f = _mm256_mul_ps(unit, _mm256_set1_ps(float(kSamples)));
        // Lanes off the table read entry 0; their result is replaced below. Values at or
        // below the start (dark colours below zero) take the start's line, so a block of
        // them and NaN reads no table.
        __m256 mid = _mm256_setzero_ps();
        if (_mm256_movemask_ps(inner) != 0) {
            const __m256i i = _mm256_min_epi32(_mm256_and_si256(_mm256_cvttps_epi32(f), _mm256_castps_si256(inner)),
                                               _mm256_set1_epi32(kSamples - 1));
            __m256 a, b;
            image::detail::gatherPairs(table.data(), i, a, b);
            mid = image::detail::lerp(a, b, _mm256_sub_ps(f, _mm256_cvtepi32_ps(i)));
        }
        const __m256 start = _mm256_add_ps(_mm256_set1_ps(y0), _mm256_mul_ps(offset, _mm256_set1_ps(slope0)));
        const __m256 end =
            _mm256_add_ps(_mm256_set1_ps(y1), _mm256_mul_ps(_mm256_sub_ps(x, hi), _mm256_set1_ps(slope1)));
        return _mm256_blendv_ps(_mm256_blendv_ps(mid, end, above), start, below);
    }
#endif
};
struct CurveStage {
    CurveParams curve;
    std::optional<ChannelTable> linear; // the curve between an encode and a decode
    float exact(float c) const { return decodeSigned(curve.at(encodeSigned(c))); }
#if VESK_SIMD_AVX2
    VESK_AVX2 __m256 exact8(__m256 c, __m256& ok) const { return decodeSigned8(curve.at8(encodeSigned8(c, ok)), ok); }
#endif
    auto keyFields() const { return std::tie(curve); } // the linear table follows the curve
};
void curvePixel(const CurveStage& cs, const float* s, float* d) {
    Straight px(s);
    for (float& c : px.c) c = (*cs.linear)(c, [&cs](float v) { return cs.exact(v); });
    px.store(d);
}
#if VESK_SIMD_AVX2
VESK_AVX2 void curveRowAvx2(const CurveStage& cs, float* d, const float* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const Straight8 px = straight8(s + 4 * i);
        const ChannelTable& t = *cs.linear;
        const auto exact8 = [&cs](__m256 c, __m256& ok) VESK_AVX2 { return cs.exact8(c, ok); };
        const auto exact = [&cs](float v) { return cs.exact(v); };
        store8(d + 4 * i, px, channel8(t, px.r, exact8, exact), channel8(t, px.g, exact8, exact),
               channel8(t, px.b, exact8, exact));
    }
    for (; i < n; ++i) curvePixel(cs, s + 4 * i, d + 4 * i);
}
#endif
void curveRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const auto& cs = *static_cast<const CurveStage*>(p);
#if VESK_SIMD_AVX2
    if (hasAvx2()) return curveRowAvx2(cs, d, src[0], n);
#endif
    for (int i = 0; i < 4 * n; i += 4) curvePixel(cs, src[0] + i, d + i);
}

// ---- temperature and tint ----

using Mat3 = std::array<double, 9>;
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[std::size_t(3 * i + j)] += a[std::size_t(3 * i + k)] * b[std::size_t(3 * k + j)];
    return r;
}
std::array<double, 3> mul(const Mat3& a, const std::array<double, 3>& v) {
    return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
            a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}
Mat3 inverse(const Mat3& m) {
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double k = 1 / det;
    return {(m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
            (m[5] * m[6] - m[3] * m[8]) * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
            (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k};
}

constexpr Mat3 kSrgbToXyz{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                          0.0721750, 0.0193339, 0.1191920, 0.9503041};
constexpr Mat3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

// Planckian locus chromaticity (Kim et al. cubic approximation, 1667...25000 K).
std::array<double, 2> planckXY(double t) {
    const double t2 = t * t, t3 = t2 * t;
    const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                               : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    double y;
    if (t <= 2222)
        y = -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683;
    else if (t <= 4000)
        y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    return {x, y};
}
std::array<double, 2> xyToUV(const std::array<double, 2>& xy) {
    const double den = -2 * xy[0] + 12 * xy[1] + 3;
    return {4 * xy[0] / den, 6 * xy[1] / den};
}
std::array<double, 2> uvToXY(const std::array<double, 2>& uv) {
    const double den = 2 * uv[0] - 8 * uv[1] + 4;
    return {3 * uv[0] / den, 2 * uv[1] / den};
}

// The white of (kelvin, tint) as XYZ with Y = 1. Tint moves the chromaticity along the
// locus normal in CIE 1960 uv, 1/3000 per unit; positive tint lies below the locus.
std::array<double, 3> whiteXYZ(double kelvin, double tint) {
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    const auto uv = xyToUV(planckXY(t));
    const double dt = t < 24990 ? 10.0 : -10.0;
    const auto uv2 = xyToUV(planckXY(t + dt));
    double tu = (uv2[0] - uv[0]) * (dt > 0 ? 1 : -1), tv = (uv2[1] - uv[1]) * (dt > 0 ? 1 : -1);
    const double len = std::hypot(tu, tv);
    tu /= len, tv /= len;
    // (-tv, tu) points above the locus (towards green) as temperature rises to the right.
    double nu = -tv, nv = tu;
    if (nv < 0) nu = -nu, nv = -nv;
    const double off = -tint / 3000.0;
    const auto xy = uvToXY({uv[0] + nu * off, uv[1] + nv * off});
    return {xy[0] / xy[1], 1.0, (1 - xy[0] - xy[1]) / xy[1]};
}

} // namespace

Image colorControls(const Image& image, double contrast, double saturation) {
    if (!std::isfinite(contrast) || !std::isfinite(saturation) || (contrast == 1 && saturation == 1)) return image;
    ControlsParams p{float(contrast), float(saturation), std::nullopt};
    if (p.contrast != 1) p.contrastTable.emplace([&p](float c) { return p.contrastExact(c); });
    return pointStage(image, "colorControls", std::move(p), controlsRow);
}

Image vibrance(const Image& image, double amount) {
    if (!std::isfinite(amount) || amount == 0) return image;
    const float a = float(amount);
    return pointStage(image, "vibrance", a, vibranceRow);
}

double toneCurveValue(const TonePoints& points, double x) {
    const auto y2 = splineMoments(points);
    if (x < points[0][0]) return points[0][1] + (x - points[0][0]) * splineSlopeAtEnd(points, y2, false);
    if (x > points[4][0]) return points[4][1] + (x - points[4][0]) * splineSlopeAtEnd(points, y2, true);
    return splineAt(points, y2, x);
}

Image toneCurve(const Image& image, const TonePoints& points) {
    bool identity = true, usable = true;
    for (int k = 0; k < 5; ++k) {
        identity = identity && points[k][0] == points[k][1];
        usable = usable && std::isfinite(points[k][0]) && std::isfinite(points[k][1]);
        if (k > 0) usable = usable && points[k][0] > points[k - 1][0];
    }
    if (identity || !usable) return image;
    const auto y2 = splineMoments(points);
    CurveParams p;
    p.x0 = float(points[0][0]);
    p.x1 = float(points[4][0]);
    p.y0 = float(points[0][1]);
    p.y1 = float(points[4][1]);
    p.slope0 = float(splineSlopeAtEnd(points, y2, false));
    p.slope1 = float(splineSlopeAtEnd(points, y2, true));
    if (int exponent = 0; std::frexp(p.x1 - p.x0, &exponent) == 0.5f && std::isnormal(std::ldexp(1.0f, 1 - exponent)))
        p.invSpan = std::ldexp(1.0f, 1 - exponent);
    p.table.resize(CurveParams::kSamples + 1);
    for (int i = 0; i <= CurveParams::kSamples; ++i)
        p.table[std::size_t(i)] =
            float(splineAt(points, y2, points[0][0] + (points[4][0] - points[0][0]) * i / CurveParams::kSamples));
    CurveStage stage{std::move(p), std::nullopt};
    stage.linear.emplace([&stage](float c) { return stage.exact(c); });
    return pointStage(image, "toneCurve", std::move(stage), curveRow);
}

std::array<float, 9> temperatureTintMatrix(std::array<double, 2> neutral, std::array<double, 2> target) {
    const auto src = mul(kBradford, whiteXYZ(neutral[0], neutral[1]));
    const auto dst = mul(kBradford, whiteXYZ(target[0], target[1]));
    const Mat3 scale{dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
    const Mat3 adapt = mul(inverse(kBradford), mul(scale, kBradford));
    const Mat3 m = mul(inverse(kSrgbToXyz), mul(adapt, kSrgbToXyz));
    std::array<float, 9> out{};
    for (std::size_t i = 0; i < 9; ++i) out[i] = float(m[i]);
    return out;
}

Image temperatureAndTint(const Image& image, std::array<double, 2> neutral, std::array<double, 2> target) {
    for (double v : {neutral[0], neutral[1], target[0], target[1]})
        if (!std::isfinite(v)) return image;
    if (neutral == target) return image;
    return image::colorMatrix(image, image::ColorMatrix::rgb(temperatureTintMatrix(neutral, target)));
}

namespace {
struct VignetteParams {
    double cx, cy, inner, outer;
    float intensity;
    auto keyFields() const { return std::tie(cx, cy, inner, outer, intensity); }
};
void vignetteRow(const void* p, float* d, const float* const* src, int n, int x0, int y) {
    const auto& vp = *static_cast<const VignetteParams*>(p);
    const float* s = src[0];
    const double dy = y + 0.5 - vp.cy;
    for (int i = 0; i < n; ++i) {
        // Distances are at most a few ten thousand pixels, so the plain root is exact
        // enough and much cheaper per pixel than hypot's overflow care.
        const double dx = x0 + i + 0.5 - vp.cx;
        const double dist = std::sqrt(dx * dx + dy * dy);
        double t = vp.outer > vp.inner ? (dist - vp.inner) / (vp.outer - vp.inner) : (dist >= vp.outer ? 1 : 0);
        t = std::clamp(t, 0.0, 1.0);
        const float k = 1 - vp.intensity * float(t * t * (3 - 2 * t));
        float* o = d + 4 * i;
        const float* q = s + 4 * i;
        o[0] = q[0] * k, o[1] = q[1] * k, o[2] = q[2] * k, o[3] = q[3];
    }
}
} // namespace

Image vignetteEffect(const Image& image, double cx, double cy, double radius, double intensity, double falloff) {
    if (!std::isfinite(intensity) || intensity == 0 || !std::isfinite(radius) || !std::isfinite(cx) ||
        !std::isfinite(cy) || !std::isfinite(falloff))
        return image;
    const double f = std::clamp(falloff, 0.0, 1.0);
    VignetteParams p{cx, cy, radius * (1 - f), radius, float(intensity)};
    return pointStage(image, "vignetteEffect", p, vignetteRow);
}

} // namespace vesk::develop
