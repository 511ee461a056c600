#pragma once
// Where the vision rasters of subject, person and face masks come from: given a decoded
// image and the routes a render needs, the provider evaluates each distinct route on
// that image and answers one grey raster per route it could compute, over the image's
// extent. A route whose computation fails is left out; the develop chain then draws
// its mask as selecting nothing and reports the missing raster.
//
// Evaluation is synchronous on the calling thread and may be slow (seconds on a large
// photo); callers run it off the main thread. Implementations are safe to call from
// several threads at once.
//
// The null provider computes nothing, so every vision route stays missing and is
// reported, never silently rendered; the application installs the vision provider.

#include <memory>
#include <optional>
#include <vector>

#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

class SubjectMaskProvider {
public:
    virtual ~SubjectMaskProvider() = default;

    // The rasters of `foci` (each route evaluated once) computed on `decoded`.
    virtual SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const = 0;

    // One route alone: its raster, or nothing when it could not be computed.
    std::optional<image::Image> mask(const image::Image& decoded, const VisionMaskRoute& route) const;

    // One route alone as a result: coverage, empty (the raster selects nothing: no value
    // reaches 1/255 after 8-bit rounding) or unavailable (no raster). Providers that know
    // better (a detector that found no face) answer directly.
    virtual VisionMaskResult evaluate(const image::Image& base, const VisionMaskRoute& route) const;

    // The shared null provider.
    static std::shared_ptr<const SubjectMaskProvider> null();
};

// Computes no raster at all: every answer is SubjectMasks::none().
class NullSubjectMaskProvider final : public SubjectMaskProvider {
public:
    SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const override;
    VisionMaskResult evaluate(const image::Image& base, const VisionMaskRoute& route) const override;
};

} // namespace vesk
