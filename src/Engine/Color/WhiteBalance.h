#pragma once
// White balance from a sampled neutral: turns a measured colour (sRGB-encoded, 0...1)
// into the temperature and tint that cancel its cast. A bluish sample gives a positive
// temperature, a reddish one a negative one; a greenish sample a positive tint.

#include "Engine/Color/RGBColor.h"

namespace vesk {

class WhiteBalance {
public:
    struct WBResult {
        double temperature = 0;
        double tint = 0;

        WBResult() = default;
        WBResult(double temperature_, double tint_) : temperature(temperature_), tint(tint_) {}
        friend bool operator==(const WBResult&, const WBResult&) = default;
    };

    static constexpr double gain = 2.5;
    static constexpr double recipeLimit = 1;

    // The shift that neutralises `sampled`; 0 and 0 for a non-finite or black sample.
    static WBResult shift(const RGBColor& sampled);

    // The current values (non-finite counts as 0) moved by the shift, within +-1.
    static WBResult neutralize(const RGBColor& sampled, double currentTemperature, double currentTint);
};

} // namespace vesk
