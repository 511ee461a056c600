/*
 * Formats a diagnostic as one log line, writing "-" for an empty local id and "unknown" when no
 * route was recorded.
 */
#include "Engine/MaskRender/MaskDiagnostic.h"

#include <fmt/format.h>

namespace vesk {

std::string MaskDiagnostic::message() const {
    switch (kind) {
    case Kind::visionRasterMissing:
        return fmt::format("vision mask unavailable: local {}, term {}, route {}", localId.empty() ? "-" : localId,
                           termIndex, route ? route->cacheToken() : "unknown");
    }
    return "mask diagnostic";
}

} // namespace vesk
