#pragma once
// One clone or heal spot of the recipe's "spots" list, rendered by spot
// healing in list order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

enum class SpotMode {
    clone, // copy the source area over the target
    heal,  // copy it and match its mean colour to the target's surroundings
};

// "clone" or "heal".
std::string_view rawValue(SpotMode mode);
// The case whose text equals `raw` exactly (case-sensitive), else nothing.
std::optional<SpotMode> spotModeFromRawValue(std::string_view raw);

struct SpotEdit {
    // Identity of the spot: a canonical upper-case UUID text.
    std::string id;
    // Centre of the repaired area.
    NormPoint target = NormPoint::center();
    // Radius of the repaired disc as a fraction of the image's shorter side; not clamped.
    double radius = 0.04;
    // Centre of the area copied onto the target.
    NormPoint source = NormPoint::center();
    SpotMode mode = SpotMode::heal;
    std::int64_t decodeLossCount = 0; // never written

    // A spot with a fresh id and the defaults above.
    SpotEdit();
    // Stores the values as passed; counter 0.
    SpotEdit(std::string id, NormPoint target, double radius, NormPoint source, SpotMode mode);

    // Sets the spot's own counter to 0; the points' counters are left as they are.
    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    // What a render reads of it, for a node's cache key (not the id or the counter).
    auto keyFields() const { return std::tie(target, source, radius, mode); }

    // Memberwise: id, target and source (with their counters), radius, mode, counter.
    friend bool operator==(const SpotEdit&, const SpotEdit&) = default;

    // {"id", "target", "radius", "source", "mode"}; the counter is never written.
    Json toJson() const;
    // Fails when `v` is not an object, "target" or "source" is present but not an object,
    // "radius" is present but not a number, or "mode" is present but not exactly "clone"
    // or "heal". A missing or invalid id becomes a fresh one (never counted); the points'
    // losses become the spot's counter (the points' own counters are left 0).
    static Decoded<SpotEdit> fromJson(const Json& v);
};

} // namespace vesk
