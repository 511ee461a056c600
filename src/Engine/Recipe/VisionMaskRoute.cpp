/*
 * Builds a text token and a hash for a vision mask route, keyed on its kind and optional focus
 * point. A face route ignores any focus in both. Person and subject routes include the focus
 * coordinates when one is set.
 */
#include "Engine/Recipe/VisionMaskRoute.h"

#include "Engine/Recipe/Hashing.h"

#include <charconv>

namespace vesk {

namespace {

std::string shortestDecimal(double value) {
    // Comparing -0 with 0 is true, so -0 is rewritten here to print as "0".
    if (value == 0) value = 0.0; // -0 equals 0, so it must give the same text
    char buffer[64];
    // Without a format, to_chars gives the shortest text that reads back to the same double, e.g.
    // 0.25 gives "0.25".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string coordinates(const NormPoint& p) { return shortestDecimal(p.x) + "," + shortestDecimal(p.y); }

} // namespace

std::string VisionMaskRoute::cacheToken() const {
    switch (kind) {
    case Kind::person:
        return focus ? "person:" + coordinates(*focus) : "person";
    case Kind::face:
        return "face";
    case Kind::subject:
        // A subject route gives "all" with no focus, or the bare coordinates, e.g. "0.5,0.25".
        return focus ? coordinates(*focus) : "all";
    }
    return {};
}

} // namespace vesk

std::size_t std::hash<vesk::VisionMaskRoute>::operator()(const vesk::VisionMaskRoute& route) const noexcept {
    // Seeding from the kind starts each kind's hash from a different value.
    std::size_t seed = static_cast<std::size_t>(route.kind) + 1;
    auto mix = [&seed](std::size_t v) { vesk::hashing::combine(seed, v); };
    // Face ignores the focus, matching its token "face".
    if (route.kind == vesk::VisionMaskRoute::Kind::face) return seed;
    // Presence is mixed before the point, so routes with and without a focus hash apart.
    mix(route.focus.has_value() ? 1 : 0);
    if (route.focus) mix(std::hash<vesk::NormPoint>{}(*route.focus));
    return seed;
}
