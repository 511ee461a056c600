#pragma once
// The outcome of evaluating one vision mask route on one image: a coverage mask, an
// evaluated but empty (all black) mask, or unavailable (the evaluation did not run or
// failed). Unavailable is never the same as empty: an empty mask is a mask that selects
// nothing, an unavailable one is no mask at all.

#include <optional>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

enum class VisionMaskStatus { coverage, empty, unavailable };

struct VisionMaskResult {
    using Kind = VisionMaskStatus;
    Kind kind = Kind::unavailable;
    std::optional<image::Image> image; // coverage and empty

    static VisionMaskResult coverage(image::Image i) { return {Kind::coverage, std::move(i)}; }
    static VisionMaskResult empty(image::Image i) { return {Kind::empty, std::move(i)}; }
    static VisionMaskResult unavailable() { return {}; }
    // For a usable extent, empty with an all-black mask of the extent; otherwise unavailable.
    static VisionMaskResult empty(const image::Rect& extent);
    // A computed raster classified by whether it selects anything (maskSelectsNothing);
    // no raster is unavailable.
    static VisionMaskResult classified(std::optional<image::Image> raster, image::RenderContext& context);

    VisionMaskStatus status() const { return kind; }

    // A subtract operand of this result changes nothing.
    bool subtractAffectsNothing(bool inverted) const {
        return kind == Kind::unavailable || (kind == Kind::empty && !inverted);
    }
};

// An extent vision code can work on: finite, not null, wider and higher than 0.
bool isUsableMaskExtent(const image::Rect& extent);

// An all-black grey field over the extent; nothing when the extent is unusable.
std::optional<image::Image> blackMaskField(const image::Rect& extent);

// True when the mask selects nothing: its largest red value rounds to 0 as a byte (so a
// single pixel at 1/255 selects something). An unusable extent or a failed render counts
// as selecting nothing.
bool maskSelectsNothing(const image::Image& mask, image::RenderContext& context);

} // namespace vesk
