/*
 * Maps upscale methods to and from their stored names and converts upscale settings to and from
 * JSON. Decoding is lenient, so only a non-object fails.
 */
#include "Engine/Recipe/UpscaleSpec.h"

#include <cmath>
#include <string>

#include "Engine/Recipe/RawValues.h"

namespace vesk {

namespace {
// Indexed by the enum value, in the order fast, ai.
constexpr std::string_view kUpscaleMethodNames[] = {"fast", "ai"};
} // namespace

std::string_view rawValue(UpscaleMethod method) { return kUpscaleMethodNames[std::size_t(method)]; }

std::optional<UpscaleMethod> upscaleMethodFromRawValue(std::string_view raw) {
    return caseNamed<UpscaleMethod>(kUpscaleMethodNames, raw);
}

// A factor of 1, below 1, NaN or infinite means no upscaling.
bool UpscaleSpec::isEnabled() const { return std::isfinite(factor) && factor > 1; }

Json UpscaleSpec::toJson() const { return Json{{"factor", factor}, {"method", std::string(rawValue(method))}}; }

Decoded<UpscaleSpec> UpscaleSpec::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("upscale settings must be an object");
    UpscaleSpec spec;
    jsonread::lenientFiniteNumber(v, "factor", spec.factor);
    if (const Json* m = jsonread::member(v, "method"); m && m->is_string()) {
        // A non-string or unknown method silently keeps fast and is not counted.
        if (auto method = upscaleMethodFromRawValue(m->get_ref<const std::string&>())) spec.method = *method;
    }
    return spec;
}

} // namespace vesk
