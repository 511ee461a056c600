#pragma once
// What went wrong while a mask was built, for the caller to report: rendering goes on
// (a mask whose vision raster is missing selects nothing), but a render that needed the
// raster must not pass for a complete one.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct MaskDiagnostic {
    enum class Kind {
        visionRasterMissing, // a subject, person or face term had no raster: drawn black
    };
    Kind kind = Kind::visionRasterMissing;
    std::string localId;                  // the local's identifier; empty for a lone mask spec
    std::size_t termIndex = 0;            // 0: the primary mask; i: operand i - 1
    std::optional<VisionMaskRoute> route; // the route looked up, when known

    // A short English line for logs, e.g. "vision mask unavailable: local 1A2B…, term 0, route all".
    std::string message() const;
};

// A built mask with what happened on the way.
struct MaskBuild {
    image::Image mask;
    std::vector<MaskDiagnostic> diagnostics;
    bool cancelled = false; // a stop request ended the build; `mask` is then black
};

} // namespace vesk
