#pragma once
// sRGB transfer functions and colour-space stages.
//
// The exact functions follow the piecewise sRGB curve (IEC 61966-2-1) in double
// precision, extended to all reals as extended sRGB does: odd-symmetric
// below 0, the power segment continued above 1.
// The fast float versions are what pixel loops use: tables with linear interpolation
// inside 0...1 (maximum error below 1e-6, tested) and the exact curve outside.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::image {

// The values a table stage (curves, colour cubes) looks up: sRGB-encoded, the values
// such tables are made for and the default, or linear.
enum class Encoding { srgb, linear };

double srgbEncode(double linear);
double srgbDecode(double encoded);
inline float srgbEncodeFast(float linear);
inline float srgbDecodeFast(float encoded);

// Row operations on premultiplied RGBA (alpha untouched; colour unpremultiplied around
// the curve). Exposed so the evaluator can drop a decode followed by an encode.
void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int x0, int y);
void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int x0, int y);
// The encode in front of a table that reads every value below zero as it reads 0:
// values below zero keep themselves (the table reads them the same as their exact
// encoding, which also lies below zero) instead of each taking the exact curve, a power
// in double precision. Everything else as srgbEncodeRow.
void srgbEncodeRowBeforeTable(const void*, float* dst, const float* const* src, int n, int x0, int y);

// Image stages: linear -> sRGB-encoded values and back. The encoded image is a plain
// float image whose values are the encoded ones.
Image srgbEncoded(const Image& image);
Image srgbDecoded(const Image& image);

// How a table row reads values below zero: as 0 (clamped, like NaN), or each as itself.
enum class BelowZero { asZero, distinct };

// A table stage named `kind` over `image`: `row` with `params`, on the values `encoding`
// names (sRGB: encoded before the row and decoded after it). A row that reads values
// below zero as 0 (a colour cube, a curve whose domain starts at or above 0) spares
// the encode the exact curve below zero.
template <typename P>
Image tableStage(std::string kind, const Image& image, const Digest& digest, P params, PointFn row,
                 Encoding encoding, BelowZero belowZero = BelowZero::asZero) {
    const std::vector<NodePtr> inputs{image.node()};
    const PointFn encode = belowZero == BelowZero::asZero ? srgbEncodeRowBeforeTable : srgbEncodeRow;
    if (encoding == Encoding::srgb)
        return Image(std::make_shared<PointNode<P>>(std::move(kind), inputs, image.extent(), digest, std::move(params),
                                                    std::initializer_list<PointFn>{encode, row, srgbDecodeRow}));
    return Image(std::make_shared<PointNode<P>>(std::move(kind), inputs, image.extent(), digest, std::move(params),
                                                std::initializer_list<PointFn>{row}));
}

// ---- the fast versions, inline: they sit in every pixel loop that touches sRGB ----

namespace detail {
// Decode: a uniform table over 0...2 (the curve is smooth there; cube and curve outputs
// stay within 0...1, highlights reach a little beyond).
constexpr int kDecodeSteps = 4096; // per unit
constexpr float kDecodeMax = 2.0f;
// Encode: a table over the float bit pattern from 2^-9 to 2^4, 256 entries per octave,
// so the steep start of the curve gets as many entries as its flat end, and linear
// highlights up to 16 (four stops above white) stay on the fast path.
constexpr std::uint32_t kEncodeLowBits = 0x3b000000u; // 2^-9
constexpr int kEncodeShift = 23 - 8;                  // keep 8 mantissa bits as index
constexpr float kEncodeMax = 16.0f;
extern const float* const srgbDecodeTable;
extern const float* const srgbEncodeTable;
} // namespace detail

inline float srgbDecodeFast(float e) {
    using namespace detail;
    if (!(e >= 0.0f && e < kDecodeMax)) return float(srgbDecode(e));
    const float f = e * kDecodeSteps;
    const int i = int(f);
    const float w = f - float(i);
    return srgbDecodeTable[i] + (srgbDecodeTable[i + 1] - srgbDecodeTable[i]) * w;
}

inline float srgbEncodeFast(float v) {
    using namespace detail;
    if (!(v >= 0.0031308f && v < kEncodeMax)) return v >= 0.0f && v < 0.0031308f ? 12.92f * v : float(srgbEncode(v));
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const std::uint32_t rel = bits - kEncodeLowBits;
    const std::uint32_t i = rel >> kEncodeShift;
    // Within one entry the float grows linearly with its bit pattern, so interpolating
    // on the low bits is interpolating on x.
    const float w = float(rel & ((1u << kEncodeShift) - 1)) * (1.0f / float(1u << kEncodeShift));
    return srgbEncodeTable[i] + (srgbEncodeTable[i + 1] - srgbEncodeTable[i]) * w;
}

} // namespace vesk::image
