#include "Engine/Develop/FusedColorLookup.h"

#include <cmath>
#include <optional>
#include <string>

#include "Engine/Color/ColorGradingProcessor.h"
#include "Engine/Color/CubeDataCache.h"
#include "Engine/Color/ToneCurveProcessor.h"
#include "Engine/Develop/ColorStages.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/StageKeeper.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::FusedColorLookup {

using image::Image;

namespace {

constexpr int N = kLatticeSize;

// The lattice as a picture in linear light: point (r, g, b) of the encoded lattice is
// pixel r + N g of row b, each channel the decoded value of its lattice index / (N - 1).
const Image& latticeSource() {
    static const Image source = [] {
        auto buffer = std::make_shared<image::PixelBuffer>(N * N, N);
        for (int b = 0; b < N; ++b)
            for (int g = 0; g < N; ++g)
                for (int r = 0; r < N; ++r) {
                    float* p = buffer->at(r + N * g, b);
                    p[0] = float(image::srgbDecode(double(r) / (N - 1)));
                    p[1] = float(image::srgbDecode(double(g) / (N - 1)));
                    p[2] = float(image::srgbDecode(double(b) / (N - 1)));
                    p[3] = 1;
                }
        return Image::fromBuffer(std::move(buffer), image::AlphaMode::Straight, "fusedColorLattice/" + std::to_string(N));
    }();
    return source;
}

using LookupCache = CubeDataCache<image::Digest, std::optional<image::ColorCube>>;

LookupCache& lookupCache() {
    static LookupCache cache(4);
    return cache;
}

// The stages rendered over the lattice and encoded again, as the cube of the lookup.
std::optional<image::ColorCube> sampledCube(const Image& sampled) {
    // Encoded on the render's threads; the cube holds encoded values as every cube of
    // the chain does.
    const Image encoded = image::srgbEncoded(sampled);
    auto pixels = image::RenderContext::shared().renderFloat(encoded, image::RenderContext::wholeRegion(encoded));
    if (!pixels || pixels->width != N * N || pixels->height != N) return std::nullopt;
    std::vector<float> values(pixels->pixels.begin(), pixels->pixels.end());
    for (std::size_t i = 3; i < values.size(); i += 4) values[i] = 1;
    return image::ColorCube::make(N, std::move(values));
}

} // namespace

Image chain(const ColorSteps& s, const Image& input) {
    Image x = ColorStages::applyToneCurve(s.toneCurve, input);
    x = ColorStages::applyColorGrading(s.colorGrading, x);
    if (!s.lut) return x;
    return EditEngine::mix(x, ColorStages::applyLUT(s.lut, x).cropped(x.extent()), s.lutAmount);
}

bool fuses(const ColorSteps& s) {
    // The curve and grading read their input clamped; a LUT mixed in keeps part of its
    // input as it is, but it is the last stage, so with two stages or more the first is
    // always one of the others.
    const bool curve = !ToneCurveProcessor::isIdentity(s.toneCurve);
    const bool grading = ColorGradingProcessor::cachedCubeData(s.colorGrading) != nullptr;
    const bool lut = s.lut && !(s.lutAmount <= 0);
    return int(curve) + int(grading) + int(lut) >= 2;
}

Image apply(const ColorSteps& steps, const Image& input, StageKeeper* keeper) {
    if (!fuses(steps) || input.isEmpty()) return chain(steps, input);
    // The render over the lattice has a node key that covers every parameter of every
    // stage, so it is the cache key.
    const Image sampled = chain(steps, latticeSource());
    const image::Digest key = sampled.digest();
    const bool repeated = keeper && keeper->repeats(KeptPoint::colorLookup, key);
    if (keeper && !repeated && !lookupCache().contains(key)) return chain(steps, input);
    const auto cube = lookupCache().cube(key, [&] { return sampledCube(sampled); });
    if (!*cube) return chain(steps, input);
    return image::colorCube(input, **cube).cropped(input.extent());
}

} // namespace vesk::FusedColorLookup
