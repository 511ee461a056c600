#pragma once
// The recipe's "deblur": deblurring strength and method, used at export
// and in the preview by the enhance models.

#include <optional>
#include <string_view>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

enum class DeblurMethod { off, deblurLite, ai };

// "off", "deblurLite" or "ai".
std::string_view rawValue(DeblurMethod method);
// The case whose text equals `raw` exactly, else nothing.
std::optional<DeblurMethod> deblurMethodFromRawValue(std::string_view raw);

struct DeblurSpec {
    double strength = 0;
    DeblurMethod method = DeblurMethod::deblurLite;

    // `strength` is finite and greater than 0; the method takes no part.
    bool isEnabled() const;
    bool isNeutral() const { return !isEnabled(); }

    friend bool operator==(const DeblurSpec&, const DeblurSpec&) = default;

    // {"strength", "method"}.
    Json toJson() const;
    // Fails only when `v` is not an object. "strength": a finite number unchanged, else 0;
    // "method": one of the three texts, else deblurLite. Nothing is counted.
    static Decoded<DeblurSpec> fromJson(const Json& v);
};

} // namespace vesk
