/*
 * Converts decoded samples to linear-sRGB float RGBA. toLinearSRGB first checks the pixel count
 * and the data size. It then opens any embedded ICC profile whose colour space matches the
 * samples. Matrix-shaper RGB or grey profiles take the curves-then-matrix route, and other
 * profiles take a full lcms2 transform. Any failure along the way falls back to the untagged
 * conversion. Each route makes a fresh buffer and fills it row by row through forEachRow, and
 * lcms2 profiles and transforms are freed by their unique_ptr deleters. makeRGBProfile builds an
 * RGB profile from a description and serialises it.
 */
#include "Platform/ImageIO/ColorConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <lcms2.h>

#include "Platform/ImageIO/ColorMath.h"
#include "Platform/Image/FreshPixels.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "Platform/Image/Passes.h"

namespace vesk::imageio {

namespace {

using Matrix3 = Mat3;

// Discards every lcms2 error message; errors still surface as null results.
void silentLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

// One lcms2 context per conversion, with its own (silent) error handler, so
// conversions on several threads never share state.
struct LcmsContext {
    // May be null if lcms2 cannot create a context, so every user checks ctx first.
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    LcmsContext() {
        if (ctx) cmsSetLogErrorHandlerTHR(ctx, silentLcmsErrors);
    }
    ~LcmsContext() {
        if (ctx) cmsDeleteContext(ctx);
    }
};

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// D65 white and the sRGB primaries with one linear curve shared by all three channels, which gives
// the same linear sRGB target the matrix route uses.
Profile linearSRGBProfile(cmsContext ctx) {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(ctx, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile p(cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves));
    cmsFreeToneCurve(linear);
    return p;
}

// The colorant matrix of a matrix-shaper profile: columns are the D50-adapted XYZ of
// its red, green and blue.
std::optional<Matrix3> colorantMatrix(cmsHPROFILE profile) {
    // Colorant c fills column c of the matrix.
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    Matrix3 m{};
    for (int c = 0; c < 3; ++c) {
        auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        // A missing colorant tag gives nullopt, and the caller then takes another route.
        if (!xyz) return std::nullopt;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return m;
}

// Linear sRGB from D50 XYZ, taken from lcms2's own linear sRGB profile so both routes
// agree.
const Matrix3& srgbFromXYZD50() {
    // Built once, under the language's thread-safe static initialisation. If the profile cannot be
    // built or its matrix cannot be inverted, the identity matrix is used.
    static const Matrix3 matrix = [] {
        LcmsContext lc;
        Profile p = linearSRGBProfile(lc.ctx);
        auto m = p ? colorantMatrix(p.get()) : std::nullopt;
        auto inv = m ? inverse(*m) : std::nullopt;
        return inv.value_or(Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    }();
    return matrix;
}

// Integer samples are scaled into 0..1, so 255 and 65535 both give 1.0. Floats pass unscaled, but
// NaN and infinities become 0.
float sampleValue(const SampleImage& s, const std::uint8_t* row, std::size_t index) {
    switch (s.type) {
    case SampleType::u8:
        return row[index] * (1.0f / 255.0f);
    case SampleType::u16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v * (1.0f / 65535.0f);
    }
    case SampleType::f32: {
        float v;
        std::memcpy(&v, row + index * 4, 4);
        return std::isfinite(v) ? v : 0.0f;
    }
    }
    return 0.0f;
}

// Per-channel decoding curve: a table for integer samples, a function for floats.
class ChannelCurve {
public:
    // Precomputes a table for integers: 256 entries for u8 and 65536 for u16, where entry i = f(i
    // / (n − 1)), so u8 value 128 maps to f(128/255). Floats get no table (n = 0), and f runs on
    // each sample.
    template <typename F> ChannelCurve(SampleType type, F&& f) : f_(std::forward<F>(f)) {
        std::size_t n = type == SampleType::u8 ? 256 : type == SampleType::u16 ? 65536 : 0;
        table_.resize(n);
        for (std::size_t i = 0; i < n; ++i) table_[i] = f_(float(i) / float(n - 1));
    }
    float operator()(const SampleImage& s, const std::uint8_t* row, std::size_t index) const {
        // Integer samples index the table directly by their stored value, which is only correct
        // when no inversion or un-premultiplying is needed.
        if (s.type == SampleType::u8) return table_[row[index]];
        if (s.type == SampleType::u16) {
            std::uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return table_[v];
        }
        return f_(sampleValue(s, row, index));
    }

private:
    std::function<float(float)> f_;
    std::vector<float> table_;
};

// Straight colour samples of one pixel as floats in 0...1 (or beyond, for floats):
// inverted and un-premultiplied, plus alpha.
struct PixelReader {
    const SampleImage& s;
    // Alpha is the sample after the colour channels: for 4-channel RGBA, pixel 2's alpha is at
    // index 2 × 4 + 3 = 11. Without alpha, pixels are opaque.
    float alphaAt(const std::uint8_t* row, int x) const {
        return s.hasAlpha ? sampleValue(s, row, std::size_t(x) * s.channels() + s.colorChannels()) : 1.0f;
    }
    // Colour sample c of pixel x after inversion and un-premultiplying.
    float colorAt(const std::uint8_t* row, int x, int c, float alpha) const {
        float v = sampleValue(s, row, std::size_t(x) * s.channels() + c);
        if (s.inverted) v = 1.0f - v;
        // Inversion comes before the division. At zero alpha the value is left as it is rather
        // than divided by zero.
        if (s.premultiplied && alpha > 0.0f) v /= alpha;
        return v;
    }
};

// Either flag makes the colour value differ from the stored sample, so the table lookup by raw
// value cannot be used.
bool needsRawAccess(const SampleImage& s) { return s.inverted || s.premultiplied; }

// Matrix-shaper route: curves then one matrix; exact and unclamped.
Expected<image::PixelBuffer, Error> convertMatrixShaper(const SampleImage& s, const std::array<cmsToneCurve*, 3>& trc,
                                                        const Matrix3& toSRGB, bool grey) {
    // One curve for grey and three for RGB, each evaluated on |v| with the sign restored, so −0.5
    // gives −curve(0.5).
    std::vector<ChannelCurve> curves;
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
        cmsToneCurve* curve = trc[c];
        curves.emplace_back(s.type, [curve](float v) {
            float a = std::fabs(v);
            float r = cmsEvalToneCurveFloat(curve, a);
            return v < 0 ? -r : r;
        });
    }
    image::PixelBuffer out = image::makeFreshPixels(s.width, s.height);
    PixelReader reader{s};
    const bool raw = needsRawAccess(s);
    image::forEachRow(s.height, [&](int y) {
        const std::uint8_t* row = s.row(y);
        float* o = out.row(y);
        for (int x = 0; x < s.width; ++x, o += 4) {
            float alpha = reader.alphaAt(row, x);
            float lin[3];
            for (int c = 0; c < 3; ++c) {
                // Grey reads channel 0 for all three outputs.
                int src = grey ? 0 : c;
                // Adjusted samples go through the tone curve one by one instead of through the
                // table.
                if (raw) {
                    float v = reader.colorAt(row, x, src, alpha);
                    float a = std::fabs(v);
                    float r = cmsEvalToneCurveFloat(trc[src], a);
                    lin[c] = v < 0 ? -r : r;
                } else {
                    lin[c] = curves[src](s, row, std::size_t(x) * s.channels() + src);
                }
            }
            // Grey needs no matrix; its linear value fills R, G and B.
            if (grey) {
                o[0] = o[1] = o[2] = lin[0];
            } else {
                // Each output channel is one matrix row dotted with the linear triple, with no
                // clamping, so wide-gamut colours can fall below 0 or above 1.
                for (int i = 0; i < 3; ++i)
                    o[i] = float(toSRGB[i][0] * lin[0] + toSRGB[i][1] * lin[1] + toSRGB[i][2] * lin[2]);
            }
            o[3] = alpha;
        }
    });
    return out;
}

// Untagged samples: sRGB (or linear) encoded RGB or grey, naive CMYK.
image::PixelBuffer convertUntagged(const SampleImage& s) {
    // Only float samples the reader marked linear skip the sRGB decoding; integer samples are
    // always decoded.
    const bool linear = s.type == SampleType::f32 && s.linearWhenUntagged;
    ChannelCurve curve(s.type, [linear](float v) { return linear ? v : srgbToLinear(v); });
    image::PixelBuffer out = image::makeFreshPixels(s.width, s.height);
    PixelReader reader{s};
    // CMYK reads through colorAt, so it always takes the per-sample path.
    const bool raw = needsRawAccess(s) || s.model == ColorModel::cmyk;
    image::forEachRow(s.height, [&](int y) {
        const std::uint8_t* row = s.row(y);
        float* o = out.row(y);
        for (int x = 0; x < s.width; ++x, o += 4) {
            float alpha = reader.alphaAt(row, x);
            if (s.model == ColorModel::cmyk) {
                // K is channel 3. With C = 0.2 and K = 0.5, R = (1 − 0.2)(1 − 0.5) = 0.4 before
                // decoding.
                float k = reader.colorAt(row, x, 3, alpha);
                for (int c = 0; c < 3; ++c) o[c] = srgbToLinear((1.0f - reader.colorAt(row, x, c, alpha)) * (1.0f - k));
            } else {
                int n = s.colorChannels();
                for (int c = 0; c < 3; ++c) {
                    // A single colour channel is repeated into all three outputs.
                    int src = n == 1 ? 0 : c;
                    if (raw) {
                        float v = reader.colorAt(row, x, src, alpha);
                        o[c] = linear ? v : srgbToLinear(v);
                    } else {
                        o[c] = curve(s, row, std::size_t(x) * s.channels() + src);
                    }
                }
            }
            o[3] = alpha;
        }
    });
    return out;
}

cmsUInt32Number lcmsInputFormat(const SampleImage& s) {
    cmsUInt32Number bytes = s.type == SampleType::u8 ? 1 : s.type == SampleType::u16 ? 2 : 4;
    cmsUInt32Number space = s.model == ColorModel::grey ? PT_GRAY : s.model == ColorModel::rgb ? PT_RGB : PT_CMYK;
    cmsUInt32Number format =
        COLORSPACE_SH(space) | CHANNELS_SH(s.colorChannels()) | EXTRA_SH(s.hasAlpha ? 1 : 0) | BYTES_SH(bytes & 3);
    if (s.type == SampleType::f32) format |= FLOAT_SH(1);
    // Tells lcms2 that the samples are stored inverted, so the transform itself undoes the
    // inversion.
    if (s.inverted) format |= FLAVOR_SH(1);
    return format;
}

// Any other profile: a full lcms2 transform to linear sRGB floats.
Expected<image::PixelBuffer, Error> convertWithLcms(cmsContext ctx, const SampleImage& s, cmsHPROFILE input) {
    Profile output = linearSRGBProfile(ctx);
    if (!output) return unexpected(makeError(ErrorCode::fileReadCorruptFile, "cannot build the sRGB profile"));
    // Uses the perceptual intent when the profile supports it as an input, and relative
    // colorimetric otherwise.
    cmsUInt32Number intent = cmsIsIntentSupported(input, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
                                 ? INTENT_PERCEPTUAL
                                 : INTENT_RELATIVE_COLORIMETRIC;
    // NOCACHE makes the transform safe to run on several rows at once.
    Transform t(
        cmsCreateTransformTHR(ctx, input, lcmsInputFormat(s), output.get(), TYPE_RGBA_FLT, intent, cmsFLAGS_NOCACHE));
    // The caller discards this error and falls back to the untagged route.
    if (!t) return unexpected(makeError(ErrorCode::fileReadCorruptFile, "the embedded colour profile cannot be used"));
    image::PixelBuffer out = image::makeFreshPixels(s.width, s.height);
    PixelReader reader{s};
    image::forEachRow(s.height, [&](int y) {
        const std::uint8_t* row = s.row(y);
        float* o = out.row(y);
        cmsDoTransform(t.get(), row, o, cmsUInt32Number(s.width));
        // Alpha is written from the source samples after the transform, so only colour comes from
        // lcms2.
        for (int x = 0; x < s.width; ++x) o[std::size_t(x) * 4 + 3] = reader.alphaAt(row, x);
    });
    return out;
}

} // namespace

Expected<image::PixelBuffer, Error> toLinearSRGB(const SampleImage& s) {
    // Oversized images are rejected before any pixel work.
    if (auto ok = checkPixelCount(s.width, s.height, "image"); !ok) return unexpected(ok.error());
    // Rows are read as s.row(y) up to height, so the data must hold height × rowBytes bytes.
    if (s.data.size() < s.rowBytes() * std::size_t(s.height))
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, "decoded samples are shorter than the image"));
    // Empty profiles and profiles above kMaxMetadataBytes are ignored, and the samples are read as
    // untagged.
    if (!s.icc.empty() && s.icc.size() <= kMaxMetadataBytes) {
        LcmsContext lc;
        Profile input(lc.ctx ? cmsOpenProfileFromMemTHR(lc.ctx, s.icc.data(), cmsUInt32Number(s.icc.size())) : nullptr);
        if (input) {
            cmsColorSpaceSignature space = cmsGetColorSpace(input.get());
            // A profile is used only when its colour space matches the sample model.
            bool matches = (s.model == ColorModel::rgb && space == cmsSigRgbData) ||
                           (s.model == ColorModel::grey && space == cmsSigGrayData) ||
                           (s.model == ColorModel::cmyk && space == cmsSigCmykData);
            if (matches) {
                // The combined matrix takes profile RGB to D50 XYZ through the colorants, then to
                // linear sRGB.
                if (s.model == ColorModel::rgb && cmsIsMatrixShaper(input.get())) {
                    auto colorants = colorantMatrix(input.get());
                    std::array<cmsToneCurve*, 3> trc{
                        static_cast<cmsToneCurve*>(cmsReadTag(input.get(), cmsSigRedTRCTag)),
                        static_cast<cmsToneCurve*>(cmsReadTag(input.get(), cmsSigGreenTRCTag)),
                        static_cast<cmsToneCurve*>(cmsReadTag(input.get(), cmsSigBlueTRCTag))};
                    if (colorants && trc[0] && trc[1] && trc[2])
                        return convertMatrixShaper(s, trc, mul(srgbFromXYZD50(), *colorants), false);
                } else if (s.model == ColorModel::grey && cmsIsMatrixShaper(input.get())) {
                    auto* trc = static_cast<cmsToneCurve*>(cmsReadTag(input.get(), cmsSigGrayTRCTag));
                    // The single grey curve serves all three slots; the zero matrix is never read
                    // for grey.
                    if (trc) return convertMatrixShaper(s, {trc, trc, trc}, Matrix3{}, true);
                }
                // Reached when the profile is not a matrix shaper or lacks tags. If lcms2 also
                // fails, the untagged route follows.
                auto converted = convertWithLcms(lc.ctx, s, input.get());
                if (converted) return converted;
            }
        }
        // A damaged or mismatched profile: the samples are read as if untagged.
    }
    return convertUntagged(s);
}

std::string makeRGBProfile(const RGBColorSpaceDescription& d) {
    LcmsContext lc;
    // An empty string means that no profile could be built.
    if (!lc.ctx) return {};
    cmsCIExyY white{d.white.x, d.white.y, 1.0};
    cmsCIExyYTRIPLE primaries{{d.red.x, d.red.y, 1.0}, {d.green.x, d.green.y, 1.0}, {d.blue.x, d.blue.y, 1.0}};
    cmsToneCurve* curve = nullptr;
    switch (d.curve) {
    case RGBColorSpaceDescription::Curve::srgb: {
        // IEC 61966-2-1 as ICC parametric curve type 4: Y = ((aX + b)^g) for X >= d, cX below.
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(lc.ctx, 4, p);
        break;
    }
    case RGBColorSpaceDescription::Curve::bt709: {
        // BT.709 in the same type-4 form: exponent 1/0.45, and a linear slope of 1/4.5 below
        // 0.081.
        const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        curve = cmsBuildParametricToneCurve(lc.ctx, 4, p);
        break;
    }
    case RGBColorSpaceDescription::Curve::gamma:
        // A non-positive gamma falls back to 2.2.
        curve = cmsBuildGamma(lc.ctx, d.gamma > 0 ? d.gamma : 2.2);
        break;
    case RGBColorSpaceDescription::Curve::linear:
        curve = cmsBuildGamma(lc.ctx, 1.0);
        break;
    }
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(cmsCreateRGBProfileTHR(lc.ctx, &white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!p) return {};
    cmsUInt32Number size = 0;
    // The first call passes no buffer and only asks for the size; the second writes the bytes.
    if (!cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0) return {};
    std::string bytes(size, '\0');
    if (!cmsSaveProfileToMem(p.get(), bytes.data(), &size)) return {};
    return bytes;
}

} // namespace vesk::imageio
