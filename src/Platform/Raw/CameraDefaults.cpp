/*
 * Computes the detail defaults from ISO by the header's formulas. For example, ISO 1600 gives
 * luminance 0.4 and colour 0.35.
 */
#include "Platform/Raw/CameraDefaults.h"

#include <algorithm>
#include <cmath>

namespace vesk::raw {

DetailDefaults cameraDetailDefaults(double iso, bool mosaicSensor) {
    if (!std::isfinite(iso) || iso <= 0) iso = 100;
    DetailDefaults d;
    d.luminanceNoiseReduction = float(std::clamp(0.1 * std::log2(iso / 100.0), 0.0, 0.6));
    d.colorNoiseReduction = float(std::clamp(0.25 + 0.05 * std::log2(iso / 400.0), 0.25, 0.6));
    d.sharpness = mosaicSensor ? 0.4f : 0.2f;
    return d;
}

} // namespace vesk::raw
