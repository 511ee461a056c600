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

constexpr int kEncodeOctaves = 13, kEncodePerOctave = 256;

struct Tables {
    std::array<float, int(detail::kDecodeSteps * detail::kDecodeMax) + 2> decode{};
    std::array<float, kEncodeOctaves * kEncodePerOctave + 2> encode{};
    Tables() {
        for (std::size_t i = 0; i < decode.size(); ++i) decode[i] = float(srgbDecode(double(i) / detail::kDecodeSteps));
        for (std::size_t i = 0; i < encode.size(); ++i) {
            const std::uint32_t bits = detail::kEncodeLowBits + (std::uint32_t(i) << detail::kEncodeShift);
            float x;
            std::memcpy(&x, &bits, 4);
            encode[i] = float(srgbEncode(double(x)));
        }
    }
};

// Built before main; nothing uses the fast curves during static initialisation.
const Tables kTables;

} // namespace

namespace detail {
const float* const srgbDecodeTable = kTables.decode.data();
const float* const srgbEncodeTable = kTables.encode.data();
} // namespace detail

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
