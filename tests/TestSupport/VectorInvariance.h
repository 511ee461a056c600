#pragma once
// Pictures full of edge values, and the check that a stage gives the same bits with the
// vector paths on and off (the scalar loops are the definition).

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Simd.h"

namespace vesk::test {

// Values vector code tends to treat differently from scalar code.
inline constexpr std::array<float, 26> kEdgeValues{std::numeric_limits<float>::quiet_NaN(),
                                                   -std::numeric_limits<float>::quiet_NaN(),
                                                   0.0f,
                                                   -0.0f,
                                                   1e-42f,
                                                   -1e-42f,
                                                   1e-30f,
                                                   -0.5f,
                                                   -2.0f,
                                                   1e-4f,
                                                   0.0031308f,
                                                   0.04045f,
                                                   0.25f,
                                                   0.5f,
                                                   0.99999994f,
                                                   1.0f,
                                                   1.0000001f,
                                                   1.5f,
                                                   2.0f,
                                                   15.999999f,
                                                   16.0f,
                                                   17.0f,
                                                   4097.0f,
                                                   1e30f,
                                                   std::numeric_limits<float>::infinity(),
                                                   -std::numeric_limits<float>::infinity()};
inline constexpr std::array<float, 9> kEdgeAlphas{
    1.0f, 0.5f, 0.0f, -0.0f, 2.0f, -0.25f, 1e-30f, std::numeric_limits<float>::quiet_NaN(), 0.999f};

// Straight RGBA rows in four kinds, repeating: a smooth ramp (whole blocks take the
// vector paths), edge values throughout, the ramp with one edge value per row (one lane
// of a block falls back), and the ramp under edge alphas. The width is no multiple of
// eight, so every row also has a tail.
inline image::SharedPixelBuffer makeEdgeValuePicture(int w = 45, int h = 16) {
    auto buf = std::make_shared<image::PixelBuffer>(w, h);
    const int n = int(kEdgeValues.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = -0.1f + 1.3f * float((x * (c + 2) + y * 5) % w) / float(w);
            p[3] = 1.0f;
            switch (y % 4) {
            case 1:
                for (int c = 0; c < 3; ++c) p[c] = kEdgeValues[std::size_t((x + 7 * c + 3 * y) % n)];
                break;
            case 2:
                if (x == (3 * y) % w) p[y % 3] = kEdgeValues[std::size_t((y / 4) % n)];
                break;
            case 3:
                p[3] = kEdgeAlphas[std::size_t((x + y) % int(kEdgeAlphas.size()))];
                break;
            default:
                break;
            }
        }
    return buf;
}

inline image::Image edgeValuePicture(int w = 45, int h = 16) {
    return image::Image::fromBuffer(makeEdgeValuePicture(w, h));
}

// Values a row's fast tables do not cover, or cover only through a second table: small
// and large negatives, deep blacks, the linear start of the sRGB curve, highlights beyond
// the tables, NaN and infinity.
inline constexpr std::array<float, 16> kOffTableValues{-0.004f,
                                                       -0.03f,
                                                       -0.2f,
                                                       -1.5f,
                                                       -40.0f,
                                                       1e-6f,
                                                       2e-4f,
                                                       0.002f,
                                                       0.0025f,
                                                       1.9f,
                                                       3.0f,
                                                       12.0f,
                                                       20.0f,
                                                       300.0f,
                                                       std::numeric_limits<float>::quiet_NaN(),
                                                       std::numeric_limits<float>::infinity()};

// Blocks of eight pixels of ordinary colour in which a few lanes, at a different place
// and channel from block to block, hold kOffTableValues: a vector row that computes
// those lanes apart from the others must put each one back into its own lane. Rows
// repeat three kinds: opaque, under mixed alphas (opaque, partial, none, NaN, negative)
// with ordinary colour only, and both together, where far highlights also meet alphas
// small enough to bring them back into 0...1. The width is no multiple of eight.
inline image::SharedPixelBuffer makeMixedBlockPicture(int w = 61, int h = 12) {
    constexpr std::array<float, 12> alphas{
        1.0f, 0.5f, 0.1f, 1.0f, 0.0f, 0.8f, std::numeric_limits<float>::quiet_NaN(), -0.25f, 1.0f, 2.0f, 0.02f, 0.25f};
    auto buf = std::make_shared<image::PixelBuffer>(w, h);
    const int n = int(kOffTableValues.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = 0.05f + 0.85f * float((x * (c + 3) + y * 7) % w) / float(w);
            p[3] = y % 3 == 0 ? 1.0f : alphas[std::size_t((x + y) % int(alphas.size()))];
            if (y % 3 == 1) continue;
            const int lane = x % 8, block = x / 8 + y * (w / 8 + 1);
            if (lane == (3 * block) % 8) p[block % 3] = kOffTableValues[std::size_t(block % n)];
            if (lane == (5 * block + 1) % 8) p[(block + 1) % 3] = kOffTableValues[std::size_t((7 * block + 3) % n)];
        }
    return buf;
}

inline image::Image mixedBlockPicture(int w = 61, int h = 12) {
    return image::Image::fromBuffer(makeMixedBlockPicture(w, h));
}

inline ::testing::AssertionResult sameBytes(const void* a, const void* b, std::size_t n, const char* what) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return ::testing::AssertionFailure() << what << ": byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Floats bit for bit, signed zeros, infinities and denormals included, except that a NaN
// matches any NaN. Where both operands of an addition or multiplication are NaN, the
// processor returns the one it was given first, and which one that is, the compiler
// decides as it allocates registers (to it x + y and y + x are one operation): the same
// bilinear blend of a NaN and a -NaN gives either, depending on the code around it and
// the compiler. The sign and payload of a NaN are therefore no part of a pixel.
inline ::testing::AssertionResult sameFloats(const float* a, const float* b, std::size_t n, const char* what) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0)
            return ::testing::AssertionFailure() << what << ": float " << i << " differs (" << a[i] << " against "
                                                 << b[i] << ")";
    }
    return ::testing::AssertionSuccess();
}

// Every width a vector path may be written for, widest first. Each invariance test runs
// once per width, so the narrower paths are checked on a processor that has wider ones.
inline constexpr std::array<int, 3> kVectorWidths{512, 256, 128};

// The processor's widest vectors (0 when the environment switches them off).
inline int processorVectorBits() {
    image::detail::ScopedVectorBits uncapped(512);
    return image::detail::vectorBits();
}

// A test that runs once for each of kVectorWidths (`bits()`); a width the processor
// lacks is skipped with a message saying so, never compared scalar with scalar.
class VectorWidthTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() > processorVectorBits())
            GTEST_SKIP() << "this processor (or VESK_SIMD) gives no " << GetParam() << "-bit vectors";
    }
    int bits() const { return GetParam(); }
};

inline std::string vectorWidthName(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "bit";
}

// Instantiates a VectorWidthTest suite over every width.
#define VESK_VECTOR_WIDTHS(Suite)                                                                                      \
    INSTANTIATE_TEST_SUITE_P(Widths, Suite, ::testing::ValuesIn(::vesk::test::kVectorWidths),                          \
                             ::vesk::test::vectorWidthName)

// The image rendered with the vector paths capped at `bits` and with none: premultiplied
// floats, straight floats and 8-bit pixels must all be the same bits.
inline ::testing::AssertionResult vectorsMatchScalar(const image::Image& img, int bits) {
    using namespace image;
    const IRect region = RenderContext::wholeRegion(img);
    struct Renders {
        PixelBuffer premultiplied, straight;
        Rgba8Bitmap bytes;
    };
    auto renderAll = [&] {
        RenderContext ctx(RenderSettings{16, 2});
        Renders r;
        auto p = ctx.renderFloat(img, region, AlphaMode::Premultiplied);
        auto s = ctx.renderFloat(img, region, AlphaMode::Straight);
        auto b = ctx.renderRgba8(img, region);
        if (p) r.premultiplied = std::move(*p);
        if (s) r.straight = std::move(*s);
        if (b) r.bytes = std::move(*b);
        return r;
    };
    Renders vectors;
    {
        image::detail::ScopedVectorBits width(bits);
        vectors = renderAll();
    }
    Renders scalar;
    {
        image::detail::ScopedVectorBits off(0);
        scalar = renderAll();
    }
    if (vectors.premultiplied.pixels.empty()) return ::testing::AssertionFailure() << "nothing rendered";
    if (vectors.premultiplied.pixels.size() != scalar.premultiplied.pixels.size() ||
        vectors.straight.pixels.size() != scalar.straight.pixels.size() ||
        vectors.bytes.pixels.size() != scalar.bytes.pixels.size())
        return ::testing::AssertionFailure() << "sizes differ";
    if (auto r = sameFloats(vectors.premultiplied.pixels.data(), scalar.premultiplied.pixels.data(),
                            scalar.premultiplied.pixels.size(), "premultiplied floats");
        !r)
        return r;
    if (auto r = sameFloats(vectors.straight.pixels.data(), scalar.straight.pixels.data(),
                            scalar.straight.pixels.size(), "straight floats");
        !r)
        return r;
    return sameBytes(vectors.bytes.pixels.data(), scalar.bytes.pixels.data(), scalar.bytes.pixels.size(),
                     "8-bit pixels");
}

// A kernel's output (`render` returns the floats it wrote) with the vector paths capped
// at `bits` and with none: the same bits.
inline ::testing::AssertionResult kernelMatchesScalar(int bits, const std::function<std::vector<float>()>& render) {
    std::vector<float> vectors;
    {
        image::detail::ScopedVectorBits width(bits);
        vectors = render();
    }
    std::vector<float> scalar;
    {
        image::detail::ScopedVectorBits off(0);
        scalar = render();
    }
    if (vectors.empty()) return ::testing::AssertionFailure() << "nothing rendered";
    if (vectors.size() != scalar.size()) return ::testing::AssertionFailure() << "sizes differ";
    return sameFloats(vectors.data(), scalar.data(), vectors.size(), "floats");
}

} // namespace vesk::test
