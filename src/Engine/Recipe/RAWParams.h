#pragma once
// The recipe's "rawParams": the settings handed to the RAW decoder. A
// change of them means the source must be decoded again, so the preview compares its
// base's parameters with the recipe's by value. Only the value type lives here; the
// decoding itself belongs to the develop engine.

#include <optional>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct RAWParams {
    // Exposure given to the RAW decoder, in stops.
    double exposureEV = 0;
    // The RAW decoder's boost amount.
    double boost = 1.0;
    // White-point temperature in kelvin; absent means the decoder's as-shot value.
    std::optional<double> neutralTemperature;
    // White-point tint; absent means as shot.
    std::optional<double> neutralTint;
    // Extra noise reduction and sharpening: 0 = the decoder's default, 1 = full.
    double luminanceNR = 0;
    double colorNR = 0;
    double sharpness = 0;
    // Let the decoder apply its built-in lens correction where supported.
    bool lensCorrectionAuto = true;

    // Memberwise; two absent neutral values are equal, absent and present differ.
    friend bool operator==(const RAWParams&, const RAWParams&) = default;

    // Every key; "neutralTemperature" and "neutralTint" only when set.
    Json toJson() const;
    // Fails only when `v` is not an object. Each key is read by itself: missing, null,
    // the wrong type or a non-finite number gives the field's default, silently.
    static Decoded<RAWParams> fromJson(const Json& v);
};

} // namespace vesk
