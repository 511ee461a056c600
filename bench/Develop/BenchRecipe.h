#pragma once
// The recipe the develop benchmarks time: every slider away from its default, an HSL
// mixer, a tone curve, colour grading and a 33-point creative LUT, so that every stage
// of the global chain is in the graph. Shared by the chain timer and the fixture writer.

#include <cmath>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Files.h"

namespace vesk::bench {

inline EditRecipe everyGlobalStageRecipe(const std::string& lutPath) {
    EditRecipe r;
    GlobalAdjustments& a = r.global;
    a.exposureEV = 0.3;
    a.contrast = 0.25;
    a.saturation = 0.1;
    a.vibrance = 0.2;
    a.highlights = -0.3;
    a.shadows = 0.25;
    a.whites = 0.1;
    a.blacks = -0.1;
    a.temperature = 0.1;
    a.tint = -0.05;
    a.clarity = 0.3;
    a.texture = 0.2;
    a.dehaze = 0.15;
    a.sharpness = 0.4;
    a.vignette = -0.2;
    a.denoiseLuminance = 0.3;
    a.denoiseColor = 0.4;
    a.denoiseDetail = 0.5;
    a.hsl[HSLAdjustments::Band::orange] = HSLBand(0.2, -0.3, 0.1);
    a.hsl[HSLAdjustments::Band::blue] = HSLBand(-0.4, 0.5, -0.2);
    a.toneCurve.master =
        ToneCurveChannel({CurvePoint(0, 0.02), CurvePoint(0.25, 0.2), CurvePoint(0.75, 0.82), CurvePoint(1, 1)});
    a.toneCurve.red = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.53), CurvePoint(1, 1)});
    a.colorGrading.shadows = ColorGradeZone(210, 0.3, -0.1);
    a.colorGrading.highlights = ColorGradeZone(40, 0.25, 0.05);
    r.lut = LUTRef(lutPath, 0.8);
    return r;
}

// A gentle warm look as a `.cube` text of n points per axis.
inline std::string warmLookCube(int n) {
    std::string text = fmt::format("TITLE \"warm look\"\nLUT_3D_SIZE {}\n", n);
    text.reserve(text.size() + std::size_t(n) * n * n * 28);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double x = double(r) / (n - 1), y = double(g) / (n - 1), z = double(b) / (n - 1);
                text += fmt::format("{:.6f} {:.6f} {:.6f}\n", std::pow(x, 0.95), y, std::pow(z, 1.05));
            }
    return text;
}

// Writes the 33-point look into `folder` and returns its absolute path, or "" on failure.
inline std::string writeLookCube(const std::filesystem::path& folder) {
    const auto path = std::filesystem::absolute(folder / "warm-look-33.cube");
    if (!files::writeFileAtomically(path, warmLookCube(33))) return {};
    return path.string();
}

} // namespace vesk::bench
