#pragma once
// Helpers every vision mask computation shares: the usable-extent test, the downscale
// applied before an image is handed to the vision backend (at most 16,000,000 pixels),
// the alignment that brings a mask computed on a smaller image back onto the image's
// extent, the all-black field that stands for an empty selection and the test whether
// a mask selects anything at all. Stateless; safe on any thread.

#include <optional>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

struct VisionMaskSupport {
    static constexpr double maxVisionPixels = 16'000'000.0;

    struct Prepared {
        image::Image vision; // the image downscaled for vision
        image::Rect extent;  // the image's own extent before scaling
    };

    // The rectangle when it is finite, not null, wider and higher than 0.
    static std::optional<image::Rect> finiteExtent(const image::Rect& rect);
    // Nothing for an unusable extent; otherwise the image scaled for vision and its extent.
    static std::optional<Prepared> prepared(const image::Image& image);
    // The image unchanged when `extent` (not the image's own) holds at most
    // maxVisionPixels pixels; otherwise Lanczos-scaled by √(maxVisionPixels / pixels).
    static image::Image downscaledForVision(const image::Image& image, const image::Rect& extent);
    // The mask scaled and moved so that its extent is exactly `target`, edges repeated
    // outward before the crop; nothing when the mask's extent is unusable.
    static std::optional<image::Image> aligned(const image::Image& mask, const image::Rect& target);
    // True when no pixel of the mask reaches 1/255 in red after 8-bit rounding.
    static bool isEmptyRaster(const image::Image& mask, image::RenderContext& context);
    // All black over the extent; nothing when the extent is unusable.
    static std::optional<image::Image> emptyField(const image::Rect& extent);
};

} // namespace vesk
