#include "Platform/Image/ColorCube.h"
#include "Platform/Image/NodeKey.h"

#include "Platform/Image/Simd.h"

namespace vesk::image {

std::optional<ColorCube> ColorCube::make(int size, std::vector<float> rgba) {
    if (size < 2 || size > 512) return std::nullopt;
    const std::size_t n = std::size_t(size);
    if (rgba.size() != n * n * n * 4) return std::nullopt;
    ColorCube cube;
    cube.size_ = size;
    Hasher h("colorCubeData");
    h.add(size).add(std::span<const float>(rgba));
    cube.digest_ = h.finish();
    cube.data_ = std::make_shared<const std::vector<float>>(std::move(rgba));
    return cube;
}

namespace {

// Four lanes of one cube entry (red, green, blue, alpha): each lane computes exactly
// what the scalar lookup computes for its channel, so the results are the same bits.
using Lanes = detail::PixelLanes;

// The cube's constants, read once per row instead of once per pixel.
struct CubeWalk {
    const float* data;
    std::size_t sg, sb;
    int last; // size - 2: the highest lower corner
    float top;

    explicit CubeWalk(const ColorCube& cube)
        : data(cube.data().data()), sg(std::size_t(cube.size()) * 4), sb(sg * std::size_t(cube.size())),
          last(cube.size() - 2), top(float(cube.size() - 1)) {}

    // As ColorCube::lookup.
    Lanes lookup(float r, float g, float b) const {
        const float in[3] = {r, g, b};
        int i[3];
        float f[3];
        for (int k = 0; k < 3; ++k) {
            const float x = (in[k] > 0 ? (in[k] < 1 ? in[k] : 1.0f) : 0.0f) * top; // NaN -> 0
            i[k] = int(x) < last ? int(x) : last;
            f[k] = x - float(i[k]);
        }
        const float* p = data + std::size_t(i[0]) * 4 + std::size_t(i[1]) * sg + std::size_t(i[2]) * sb;
        return detail::cubeCellLerp(p, sg, sb, f[0], f[1], f[2]);
    }
};

void cubePixels(const CubeWalk& cube, float* d, const float* s, int n) {
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        if (a == 1.0f) {
            const Lanes o = cube.lookup(s[i], s[i + 1], s[i + 2]);
            d[i] = o[0], d[i + 1] = o[1], d[i + 2] = o[2];
        } else {
            const float inv = a > 0 ? 1 / a : 0;
            const Lanes o = cube.lookup(s[i] * inv, s[i + 1] * inv, s[i + 2] * inv);
            d[i] = o[0] * a, d[i + 1] = o[1] * a, d[i + 2] = o[2] * a;
        }
        d[i + 3] = a;
    }
}

#if VESK_SIMD_AVX2
// Two pixels' cube entries in one vector: four lanes from `a`, four from `b`.
VESK_AVX2 inline __m256 pairOf(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// The cells of a block of eight pixels, as CubeWalk::lookup finds them: the offset of
// each cell's lowest entry and the weights of the upper entries. Opaque blocks take the
// scalar code's shortcut for alpha 1 (no straightening, no premultiplying); in the others
// every lane straightens and premultiplies, which for an alpha of 1 multiplies by 1 and
// so gives the shortcut's bits too.
struct Cells8 {
    alignas(32) int offset[8];
    __m256 f[3];
    __m256 alpha;
    bool opaque;
};

VESK_AVX2 inline void findCells(const CubeWalk& cube, const float* s, Cells8& c) {
    const detail::Block8 v = detail::loadBlock(s);
    const __m256 one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(cube.top);
    const __m256i last = _mm256_set1_epi32(cube.last);
    c.alpha = v.a;
    c.opaque = detail::allOpaque(v);
    const __m256 inv = c.opaque ? one : detail::reciprocalOrZero(v.a);
    const __m256 in[3] = {c.opaque ? v.r : _mm256_mul_ps(v.r, inv), c.opaque ? v.g : _mm256_mul_ps(v.g, inv),
                          c.opaque ? v.b : _mm256_mul_ps(v.b, inv)};
    __m256i i[3];
    for (int k = 0; k < 3; ++k) {
        const __m256 x = _mm256_mul_ps(detail::clampTo(in[k], one), top);
        i[k] = _mm256_min_epi32(_mm256_cvttps_epi32(x), last);
        c.f[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i[k]));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(c.offset),
                       _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(i[0], 2),
                                                         _mm256_mullo_epi32(i[1], _mm256_set1_epi32(int(cube.sg)))),
                                        _mm256_mullo_epi32(i[2], _mm256_set1_epi32(int(cube.sb)))));
}

// Pixels 2J and 2J + 1 of a block (block lanes J and 4 + J, see loadBlock), four lanes
// each as in lookup, into d[8J ... 8J + 7]. Their weights sit in lane J of each half of
// the block's vectors, so an in-half shuffle spreads them (cheaper than a cross-half
// permute).
template <int J> VESK_AVX2 inline void interpolatePair(const CubeWalk& cube, const Cells8& c, float* d) {
    constexpr int spread = J * 0x55;
    const std::size_t sg = cube.sg, sb = cube.sb;
    const float* p = cube.data + c.offset[J];
    const float* r = cube.data + c.offset[4 + J];
    const __m256 f0 = _mm256_shuffle_ps(c.f[0], c.f[0], spread), f1 = _mm256_shuffle_ps(c.f[1], c.f[1], spread),
                 f2 = _mm256_shuffle_ps(c.f[2], c.f[2], spread);
    const __m256 c00 = detail::lerp(pairOf(p, r), pairOf(p + 4, r + 4), f0);
    const __m256 c10 = detail::lerp(pairOf(p + sg, r + sg), pairOf(p + sg + 4, r + sg + 4), f0);
    const __m256 c01 = detail::lerp(pairOf(p + sb, r + sb), pairOf(p + sb + 4, r + sb + 4), f0);
    const __m256 c11 = detail::lerp(pairOf(p + sb + sg, r + sb + sg), pairOf(p + sb + sg + 4, r + sb + sg + 4), f0);
    const __m256 c0 = detail::lerp(c00, c10, f1), c1 = detail::lerp(c01, c11, f1);
    const __m256 o = detail::lerp(c0, c1, f2);
    if (c.opaque) {
        _mm256_storeu_ps(d + 8 * J, _mm256_blend_ps(o, _mm256_set1_ps(1.0f), 0x88)); // alpha stays 1
    } else {
        const __m256 a = _mm256_shuffle_ps(c.alpha, c.alpha, spread);
        _mm256_storeu_ps(d + 8 * J, _mm256_blend_ps(_mm256_mul_ps(o, a), a, 0x88));
    }
}

// cubePixels in blocks of eight. The cells of the next block are found before the
// current one is interpolated: a block's loads then wait on nothing, and finding cells
// (a chain of its own) overlaps the blending. Each block is read before any pixel of
// it is written and no block is written before the next one is read, so `d` may alias
// `s`. Returns the pixels done.
VESK_AVX2 int cubeBlocks(const CubeWalk& cube, float* d, const float* s, int n) {
    const int blocks = n / 8;
    if (blocks == 0) return 0;
    Cells8 cells[2];
    findCells(cube, s, cells[0]);
    for (int k = 0; k < blocks; ++k) {
        const Cells8& c = cells[k & 1];
        if (k + 1 < blocks) findCells(cube, s + 32 * (k + 1), cells[(k + 1) & 1]);
        float* o = d + 32 * k;
        interpolatePair<0>(cube, c, o);
        interpolatePair<1>(cube, c, o);
        interpolatePair<2>(cube, c, o);
        interpolatePair<3>(cube, c, o);
    }
    return 8 * blocks;
}
#endif

void cubeRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const CubeWalk cube(*static_cast<const ColorCube*>(p));
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = cubeBlocks(cube, d, src[0], n);
#endif
    cubePixels(cube, d + 4 * i, src[0] + 4 * i, n - i);
}

} // namespace

Image colorCube(const Image& image, const ColorCube& cube, Encoding encoding) {
    if (image.isEmpty()) return image;
    return tableStage("colorCube", image, nodeKey("colorCube", image.node(), cube.digest(), encoding == Encoding::srgb),
                      cube, cubeRow, encoding);
}

} // namespace vesk::image
