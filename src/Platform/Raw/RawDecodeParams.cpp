/*
 * Turns the decode parameters into settings on a RawFilter and runs one decode. Positive amounts
 * move the filter's camera default toward a ceiling: 1 for noise reduction, at least 1.5 for
 * sharpness. decodeRaw opens the file, configures it, chooses half size from the metadata, then
 * decodes.
 */
#include "Platform/Raw/RawDecodeParams.h"

#include <algorithm>

namespace vesk::raw {

float raisedNoiseReduction(float c, double amount) {
    // The negated test also leaves c unchanged for NaN. Example: c 0.3, amount 0.5 gives 0.3 + 0.7
    // · 0.5 = 0.65.
    if (!(amount > 0)) return c;
    return float(c + (1.0 - c) * amount);
}

float raisedSharpness(float c, double amount) {
    if (!(amount > 0)) return c;
    // Example: c 0.5, amount 1 gives 1.5; a default of 2 stays 2 whatever the amount.
    return float(c + (std::max<double>(c, 1.5) - c) * amount);
}

void configure(RawFilter& f, const RawDecodeParams& p) {
    f.setExposure(float(p.exposureEV));
    f.setBoostAmount(float(p.boost));
    if (p.neutralTemperature) f.setNeutralTemperature(float(*p.neutralTemperature));
    if (p.neutralTint) f.setNeutralTint(float(*p.neutralTint));
    if (p.luminanceNR > 0)
        f.setLuminanceNoiseReductionAmount(raisedNoiseReduction(f.luminanceNoiseReductionAmount(), p.luminanceNR));
    if (p.colorNR > 0) f.setColorNoiseReductionAmount(raisedNoiseReduction(f.colorNoiseReductionAmount(), p.colorNR));
    if (p.sharpness > 0) f.setSharpnessAmount(raisedSharpness(f.sharpnessAmount(), p.sharpness));
    // Where lensfun has no profile, the switch changes nothing.
    f.setLensCorrectionEnabled(p.lensCorrectionAuto);
}

Expected<image::PixelBuffer, Error> decodeRaw(const std::filesystem::path& path, const RawDecodeParams& params,
                                              const RawDecodeOptions& options) {
    auto filter = RawFilter::create(path);
    if (!filter) return unexpected(filter.error());
    configure(*filter, params);
    const RawMetadata& m = filter->metadata();
    // Integer halving: a 6000-pixel edge with hint 2000 gives 3000 ≥ 2000, so half size.
    if (options.maxEdgeHint > 0 && std::max(m.width, m.height) / 2 >= options.maxEdgeHint) filter->setHalfSize(true);
    return filter->outputImage();
}

} // namespace vesk::raw
