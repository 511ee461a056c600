#include "Platform/Image/Color.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vesk::image {

double srgbEncode(double v) {
    if (std::isnan(v)) return v;
    if (v < 0) return -srgbEncode(-v);
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double srgbDecode(double e) {
    if (std::isnan(e)) return e;
    if (e < 0) return -srgbDecode(-e);
    if (e <= 0.04045) return e / 12.92;
    return std::pow((e + 0.055) / 1.055, 2.4);
}

namespace {

// Decode: a uniform table over 0...2 (the curve is smooth there; cube and curve outputs
// stay within 0...1, highlights reach a little beyond).
constexpr int kDecodeSteps = 4096; // per unit
constexpr float kDecodeMax = 2.0f;
// Encode: a table over the float bit pattern from 2^-9 to 2^4, 256 entries per octave,
// so the steep start of the curve gets as many entries as its flat end, and linear
// highlights up to 16 (four stops above white) stay on the fast path.
constexpr int kEncodeOctaves = 13, kEncodePerOctave = 256;
constexpr float kEncodeMax = 16.0f;
constexpr std::uint32_t kEncodeLowBits = 0x3b000000u; // 2^-9
constexpr int kEncodeShift = 23 - 8;                  // keep 8 mantissa bits as index

struct Tables {
    std::array<float, int(kDecodeSteps * kDecodeMax) + 2> decode{};
    std::array<float, kEncodeOctaves * kEncodePerOctave + 2> encode{};
    Tables() {
        for (std::size_t i = 0; i < decode.size(); ++i) decode[i] = float(srgbDecode(double(i) / kDecodeSteps));
        for (std::size_t i = 0; i < encode.size(); ++i) {
            const std::uint32_t bits = kEncodeLowBits + (std::uint32_t(i) << kEncodeShift);
            float x;
            std::memcpy(&x, &bits, 4);
            encode[i] = float(srgbEncode(double(x)));
        }
    }
};

// Built before main (no guard on the hot path); nothing uses it during static initialisation.
const Tables kTables;

} // namespace

float srgbDecodeFast(float e) {
    if (!(e >= 0.0f && e < kDecodeMax)) return float(srgbDecode(e));
    const Tables& t = kTables;
    const float f = e * kDecodeSteps;
    const int i = int(f);
    const float w = f - float(i);
    return t.decode[std::size_t(i)] + (t.decode[std::size_t(i) + 1] - t.decode[std::size_t(i)]) * w;
}

float srgbEncodeFast(float v) {
    if (!(v >= 0.0031308f && v < kEncodeMax)) return v >= 0.0f && v < 0.0031308f ? 12.92f * v : float(srgbEncode(v));
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const std::uint32_t rel = bits - kEncodeLowBits;
    const std::uint32_t i = rel >> kEncodeShift;
    const float w = float(rel & ((1u << kEncodeShift) - 1)) * (1.0f / float(1u << kEncodeShift));
    const Tables& t = kTables;
    // Within one entry the float grows linearly with its bit pattern, so interpolating
    // on the low bits is interpolating on x.
    return t.encode[i] + (t.encode[i + 1] - t.encode[i]) * w;
}

void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    const float* s = src[0];
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        if (a == 1.0f) {
            dst[4 * i + 0] = srgbEncodeFast(s[4 * i + 0]);
            dst[4 * i + 1] = srgbEncodeFast(s[4 * i + 1]);
            dst[4 * i + 2] = srgbEncodeFast(s[4 * i + 2]);
        } else if (a > 0.0f) {
            const float inv = 1.0f / a;
            dst[4 * i + 0] = srgbEncodeFast(s[4 * i + 0] * inv) * a;
            dst[4 * i + 1] = srgbEncodeFast(s[4 * i + 1] * inv) * a;
            dst[4 * i + 2] = srgbEncodeFast(s[4 * i + 2] * inv) * a;
        } else {
            dst[4 * i + 0] = dst[4 * i + 1] = dst[4 * i + 2] = 0.0f;
        }
        dst[4 * i + 3] = a;
    }
}

void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    const float* s = src[0];
    for (int i = 0; i < n; ++i) {
        const float a = s[4 * i + 3];
        if (a == 1.0f) {
            dst[4 * i + 0] = srgbDecodeFast(s[4 * i + 0]);
            dst[4 * i + 1] = srgbDecodeFast(s[4 * i + 1]);
            dst[4 * i + 2] = srgbDecodeFast(s[4 * i + 2]);
        } else if (a > 0.0f) {
            const float inv = 1.0f / a;
            dst[4 * i + 0] = srgbDecodeFast(s[4 * i + 0] * inv) * a;
            dst[4 * i + 1] = srgbDecodeFast(s[4 * i + 1] * inv) * a;
            dst[4 * i + 2] = srgbDecodeFast(s[4 * i + 2] * inv) * a;
        } else {
            dst[4 * i + 0] = dst[4 * i + 1] = dst[4 * i + 2] = 0.0f;
        }
        dst[4 * i + 3] = a;
    }
}

namespace {
struct NoParams {};
Image curveStage(const Image& image, const char* kind, PointFn fn) {
    if (image.isEmpty()) return image;
    const NodePtr inputs[] = {image.node()};
    return Image(std::make_shared<PointNode<NoParams>>(kind, std::vector<NodePtr>{image.node()}, image.extent(),
                                                       nodeHasher(kind, inputs).finish(), NoParams{},
                                                       std::initializer_list<PointFn>{fn}));
}
} // namespace

Image srgbEncoded(const Image& image) { return curveStage(image, "srgbEncode", srgbEncodeRow); }
Image srgbDecoded(const Image& image) { return curveStage(image, "srgbDecode", srgbDecodeRow); }

} // namespace vesk::image
