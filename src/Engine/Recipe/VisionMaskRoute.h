#pragma once
// Which computed vision mask a recipe mask needs: every person or the person under a
// point, every foreground subject or the one under a point, or the detected faces. The
// key of the vision raster dictionaries and of the callers' raster tokens.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct VisionMaskRoute {
    enum class Kind { person, face, subject };

    Kind kind = Kind::subject;
    std::optional<NormPoint> focus; // only for person and subject; face never has one

    static VisionMaskRoute person(std::optional<NormPoint> focus = std::nullopt) { return {Kind::person, focus}; }
    static VisionMaskRoute face() { return {Kind::face, std::nullopt}; }
    static VisionMaskRoute subject(std::optional<NormPoint> focus = std::nullopt) { return {Kind::subject, focus}; }

    // Same kind and equal foci (two absent foci are equal; points compare with their
    // counters). The focus of a face route is never looked at.
    friend bool operator==(const VisionMaskRoute& a, const VisionMaskRoute& b) {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::face || a.focus == b.focus;
    }

    // The in-memory key of the route: "person", "person:x,y", "all", "x,y" (a subject
    // under a point) or "face"; each coordinate in its shortest round-trip decimal form,
    // -0 written as 0.
    std::string cacheToken() const;
};

} // namespace vesk

// Hashes the kind and, for person and subject, the presence of a focus and its x and y
// (zero of either sign alike); the point's counter is not hashed.
template <> struct std::hash<vesk::VisionMaskRoute> {
    std::size_t operator()(const vesk::VisionMaskRoute& route) const noexcept;
};
