#include "Engine/Develop/ColorStages.h"

#include "Engine/Color/ColorGradingProcessor.h"
#include "Engine/Color/CubeDataCache.h"
#include "Engine/Color/HSLProcessor.h"
#include "Engine/Color/ToneCurveProcessor.h"
#include "Engine/Develop/DevelopColorFilters.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Curves.h"

namespace vesk::ColorStages {

using image::Image;

namespace {

// A cube's source data by identity. The weak reference makes a recycled address
// impossible to confuse with the data it once held.
struct CubeSource {
    const void* address = nullptr;
    std::weak_ptr<const void> owner;
    friend bool operator==(const CubeSource& a, const CubeSource& b) {
        return a.address == b.address && a.owner.lock() == b.owner.lock();
    }
};

// The image library's cube of a data object; a table it refuses is remembered as nothing.
std::optional<image::ColorCube> convertedCube(const std::shared_ptr<const void>& owner, int size,
                                              const std::vector<float>& values) {
    static CubeDataCache<CubeSource, std::optional<image::ColorCube>> cache(8);
    return *cache.cube({owner.get(), owner}, [&] { return image::ColorCube::make(size, values); });
}

} // namespace

std::optional<Image> applyCube(const std::shared_ptr<const CubeData>& data, const Image& input) {
    if (!data) return std::nullopt;
    auto cube = convertedCube(data, data->size, data->values);
    if (!cube) return std::nullopt;
    return image::colorCube(input, *cube).cropped(input.extent());
}

Image applyHSL(const HSLAdjustments& hsl, const Image& input) {
    if (HSLProcessor::isIdentity(hsl)) return input;
    Image x = input;
    if (auto cube = HSLProcessor::cachedCubeData(hsl))
        if (auto out = applyCube(cube, x)) x = *out;
    // Black and white is the saturation of the colour controls taken down by the amount,
    // contrast untouched.
    if (auto amount = HSLProcessor::monochromeAmount(hsl); amount && !x.isEmpty())
        x = develop::colorControls(x, 1, 1 - *amount).cropped(x.extent());
    return x;
}

Image applyToneCurve(const ToneCurveAdjustments& curves, const Image& input) {
    if (ToneCurveProcessor::isIdentity(curves)) return input;
    image::CurveTable table;
    table.rgb = ToneCurveProcessor::curvesData(curves, ToneCurveProcessor::sampleCount);
    if (table.isValid()) return image::curves(input, table).cropped(input.extent());
    if (auto out = applyCube(ToneCurveProcessor::cachedCubeData(curves), input)) return *out;
    return input;
}

Image applyColorGrading(const ColorGradingAdjustments& grading, const Image& input) {
    if (auto out = applyCube(ColorGradingProcessor::cachedCubeData(grading), input)) return *out;
    return input;
}

Image applyLUT(const std::shared_ptr<const CubeLUT>& lut, const Image& input) {
    if (!lut) return input;
    auto cube = convertedCube(lut, lut->size(), lut->cube().values);
    if (!cube) return input;
    const auto& lo = lut->domainMin();
    const auto& hi = lut->domainMax();
    if (lo == std::array<float, 3>{0, 0, 0} && hi == std::array<float, 3>{1, 1, 1})
        return image::colorCube(input, *cube).cropped(input.extent());
    // A domain other than 0...1: map it onto the lattice on encoded values first.
    image::ColorMatrix m;
    for (int c = 0; c < 3; ++c) {
        const float span = hi[std::size_t(c)] - lo[std::size_t(c)];
        const float k = span != 0 ? 1 / span : 1;
        m.m[std::size_t(5 * c)] = k;
        m.bias[std::size_t(c)] = -lo[std::size_t(c)] * k;
    }
    Image x = image::colorMatrix(image::srgbEncoded(input), m);
    x = image::colorCube(x, *cube, image::Encoding::linear);
    return image::srgbDecoded(x).cropped(input.extent());
}

} // namespace vesk::ColorStages
