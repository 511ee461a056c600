#pragma once
// The recipe's "upscale": the enlargement used at export.

#include <optional>
#include <string_view>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

enum class UpscaleMethod {
    fast, // the built-in enlarger
    ai,   // the installed enlargement model
};

// "fast" or "ai".
std::string_view rawValue(UpscaleMethod method);
// The case whose text equals `raw` exactly, else nothing.
std::optional<UpscaleMethod> upscaleMethodFromRawValue(std::string_view raw);

struct UpscaleSpec {
    double factor = 1.0;
    UpscaleMethod method = UpscaleMethod::fast;

    // `factor` is finite and greater than 1; the method takes no part.
    bool isEnabled() const;
    bool isNeutral() const { return !isEnabled(); }

    friend bool operator==(const UpscaleSpec&, const UpscaleSpec&) = default;

    // {"factor", "method"}.
    Json toJson() const;
    // Fails only when `v` is not an object. "factor": a finite number unchanged, else 1;
    // "method": "fast" or "ai", else fast. Nothing is counted.
    static Decoded<UpscaleSpec> fromJson(const Json& v);
};

} // namespace vesk
