#pragma once
// Lens correction from the lensfun database, for cameras and lenses lensfun knows
// (`RawFilter::isLensCorrectionSupported` is exactly "lensfun found both"):
// vignetting, transverse chromatic aberration and distortion of a rectilinear lens,
// scaled so that no empty border shows. The database is loaded once per process, on
// first need, and only read afterwards.

#include <optional>
#include <string>

#include "Platform/Image/PixelBuffer.h"

struct lfCamera;
struct lfLens;

namespace vesk::raw {

struct LensProfile {
    const lfCamera* camera = nullptr; // owned by the process-wide database
    const lfLens* lens = nullptr;
    std::string lensName; // lensfun's name of the lens
};

// Starts loading the database in the background, unless that has begun already, and
// returns at once; the first lookup waits for it. Loading takes a noticeable time, so a
// decode starts it early and goes on with the sensor data meanwhile.
void preloadLensDatabase();

// Whether findLensProfile would have to wait for the database still being loaded.
bool findingLensProfileWaits(const std::string& make, const std::string& model);

// Camera by maker and model (LibRaw's names, with or without the maker repeated),
// lens by its name; a camera with a fixed lens is found without a lens name.
std::optional<LensProfile> findLensProfile(const std::string& make, const std::string& model,
                                           const std::string& lensName);

// Corrects an image in sensor orientation (before any rotation), linear light.
// `focalLength` in millimetres (nothing is done when it is not positive);
// `aperture` the f-number (vignetting is skipped when it is not positive).
void applyLensCorrection(image::PixelBuffer& image, const LensProfile& profile, float focalLength, float aperture);

} // namespace vesk::raw
