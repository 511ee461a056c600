#pragma once
// White points as temperature (kelvin) and tint, the way DNG processors express them:
// the temperature picks a point on the Planckian locus (Robertson's isotemperature
// lines in CIE 1960 uv), the tint moves along the isotemperature line, 3000 tint units
// per unit of uv distance; positive tint is towards magenta, negative towards green.
// Both directions are inverse to each other within rounding.

namespace vesk::raw {

struct Chromaticity {
    double x = 0.3127, y = 0.3290;
};

struct TemperatureTint {
    double temperature = 6500; // kelvin
    double tint = 0;
};

// Temperatures are clamped to 1667...100000 K, where the table is defined.
Chromaticity chromaticityFromTemperature(const TemperatureTint& white);
TemperatureTint temperatureFromChromaticity(const Chromaticity& xy);

} // namespace vesk::raw
