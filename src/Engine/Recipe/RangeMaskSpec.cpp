/*
 * Converts NormColor and RangeMaskSpec to and from JSON, supplies the two preset specs and the
 * neutrality test, and hashes both types for cache keys. Reading builds each value from its
 * defaults and replaces fields one at a time, so one bad field never fails the whole value. The
 * RangeMaskSpec hash folds in the same six fields that keyFields ties. It adds a presence flag
 * before the optional colour, so an absent target and a present one feed different sequences into
 * the seed.
 */
#include "Engine/Recipe/RangeMaskSpec.h"

#include "Engine/Recipe/Hashing.h"

namespace vesk {

namespace {

using hashing::combine;

} // namespace

// MARK: NormColor

Json NormColor::toJson() const { return Json{{"r", r}, {"g", g}, {"b", b}}; }

Decoded<NormColor> NormColor::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a colour must be an object");
    NormColor c;
    for (auto [key, target] : {std::pair{"r", &c.r}, std::pair{"g", &c.g}, std::pair{"b", &c.b}}) {
        // Each channel starts at 0.5, so an unreadable value keeps the default. A value that was
        // read is clamped: -0.2 becomes 0, 1.7 becomes 1, and 0.4 stays 0.4.
        double value = 0.5;
        jsonread::lenientFiniteNumber(v, key, value);
        *target = value <= 0 ? 0.0 : (value > 1 ? 1.0 : value);
    }
    return c;
}

// MARK: RangeMaskSpec

bool RangeMaskSpec::isNeutral() const {
    return luminanceLow <= 0 && luminanceHigh >= 1 && !(colorEnabled && colorTarget.has_value());
}

RangeMaskSpec RangeMaskSpec::highlightsWindow() {
    // Designated initialisers leave smoothness, colorEnabled and colorTolerance at their defaults,
    // so only the low edge differs from a default spec.
    return {.luminanceLow = 0.5, .luminanceHigh = 1.0, .colorTarget = std::nullopt};
}

RangeMaskSpec RangeMaskSpec::unsampledColor() { return {.colorEnabled = true, .colorTarget = std::nullopt}; }

Json RangeMaskSpec::toJson() const {
    Json out{{"luminanceLow", luminanceLow},
             {"luminanceHigh", luminanceHigh},
             {"smoothness", smoothness},
             {"colorEnabled", colorEnabled},
             {"colorTolerance", colorTolerance}};
    if (colorTarget) out["colorTarget"] = colorTarget->toJson();
    return out;
}

Decoded<RangeMaskSpec> RangeMaskSpec::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a range restriction must be an object");
    RangeMaskSpec s;
    jsonread::lenientFiniteNumber(v, "luminanceLow", s.luminanceLow);
    jsonread::lenientFiniteNumber(v, "luminanceHigh", s.luminanceHigh);
    jsonread::lenientFiniteNumber(v, "smoothness", s.smoothness);
    jsonread::lenientBool(v, "colorEnabled", s.colorEnabled);
    // A colorTarget that is not an object fails only its own read, which leaves the target absent
    // instead of failing the spec.
    if (const Json* target = jsonread::member(v, "colorTarget")) {
        if (auto c = NormColor::fromJson(*target)) s.colorTarget = *c;
    }
    jsonread::lenientFiniteNumber(v, "colorTolerance", s.colorTolerance);
    return s;
}

} // namespace vesk

std::size_t std::hash<vesk::NormColor>::operator()(const vesk::NormColor& c) const noexcept {
    std::size_t seed = 0;
    vesk::combine(seed, c.r);
    vesk::combine(seed, c.g);
    vesk::combine(seed, c.b);
    return seed;
}

std::size_t std::hash<vesk::RangeMaskSpec>::operator()(const vesk::RangeMaskSpec& s) const noexcept {
    std::size_t seed = 0;
    vesk::combine(seed, s.luminanceLow);
    vesk::combine(seed, s.luminanceHigh);
    vesk::combine(seed, s.smoothness);
    vesk::combine(seed, static_cast<std::size_t>(s.colorEnabled));
    // The flag makes an absent target contribute a 0 and a present one a 1 before its channels are
    // combined.
    vesk::combine(seed, static_cast<std::size_t>(s.colorTarget.has_value()));
    if (s.colorTarget) vesk::combine(seed, std::hash<vesk::NormColor>{}(*s.colorTarget));
    vesk::combine(seed, s.colorTolerance);
    return seed;
}
