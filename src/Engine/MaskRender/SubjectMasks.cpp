/*
 * Holds the shared empty value and filters a route map down to requested routes.
 */
#include "Engine/MaskRender/SubjectMasks.h"

namespace vesk {

const SubjectMasks& SubjectMasks::none() {
    static const SubjectMasks empty;
    return empty;
}

SubjectMasks SubjectMasks::restricted(std::span<const VisionMaskRoute> routes) const {
    SubjectMasks out;
    for (const VisionMaskRoute& route : routes) {
        // A route listed twice keeps one entry, since emplace leaves an existing key alone.
        if (auto it = byRoute.find(route); it != byRoute.end()) out.byRoute.emplace(it->first, it->second);
    }
    return out;
}

} // namespace vesk
