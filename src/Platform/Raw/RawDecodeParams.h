#pragma once
// This layer's mirror of the recipe's RAWParams (the recipe type lives in the engine,
// which Platform does not depend on), and the engine's `decodeRAW` step: configuring
// a RawFilter from the parameters, then decoding.

#include <filesystem>
#include <optional>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/Raw/RawFilter.h"

namespace vesk::raw {

struct RawDecodeParams {
    double exposureEV = 0;
    double boost = 1.0;
    std::optional<double> neutralTemperature; // absent: as shot
    std::optional<double> neutralTint;        // absent: as shot
    double luminanceNR = 0;                   // 0 = the decoder's default, 1 = full
    double colorNR = 0;
    double sharpness = 0;
    bool lensCorrectionAuto = true;

    bool operator==(const RawDecodeParams&) const = default;
};

// The arithmetic on the filter's camera default c (values used as given,
// without clamping):
//   noise reduction: x > 0 gives c + (1 − c) · x; otherwise c stays.
//   sharpness:       x > 0 gives c + (max(c, 1.5) − c) · x; otherwise c stays.
float raisedNoiseReduction(float cameraDefault, double amount);
float raisedSharpness(float cameraDefault, double amount);

// Configures the filter in this order: exposure, boost, neutral temperature
// and tint (only when set), luminance and colour noise reduction, sharpness, and the
// lens correction switch (only where the filter supports it). All values are passed
// as 32-bit floats.
void configure(RawFilter& filter, const RawDecodeParams& params);

struct RawDecodeOptions {
    // > 0: the caller wants an image whose longest edge is about this size; the
    // decoder uses the half-size route when its longest edge is still at least this.
    int maxEdgeHint = 0;
};

// Creates the filter, configures it and decodes. Fails when LibRaw does not take the
// file or cannot decode it.
Expected<image::PixelBuffer, Error> decodeRaw(const std::filesystem::path& path, const RawDecodeParams& params,
                                              const RawDecodeOptions& options = {});

} // namespace vesk::raw
