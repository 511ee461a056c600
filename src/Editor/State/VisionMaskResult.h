#pragma once
// The outcome of evaluating one vision mask route: a coverage raster, an evaluated but
// empty (all black) raster, or unavailable (the evaluation failed).

#include <optional>

#include "Platform/Image/Image.h"

namespace vesk {

struct VisionMaskResult {
    enum class Kind { coverage, empty, unavailable };
    Kind kind = Kind::unavailable;
    std::optional<image::Image> image; // coverage and empty

    static VisionMaskResult coverage(image::Image i) { return {Kind::coverage, std::move(i)}; }
    static VisionMaskResult empty(image::Image i) { return {Kind::empty, std::move(i)}; }
    static VisionMaskResult unavailable() { return {}; }

    // A subtract operand of this result changes nothing.
    bool subtractAffectsNothing(bool inverted) const {
        return kind == Kind::unavailable || (kind == Kind::empty && !inverted);
    }
};

} // namespace vesk
