/*
 * Names the deblur methods and converts deblur settings to and from JSON. One name table serves
 * both directions of the method text.
 */
#include "Engine/Recipe/DeblurSpec.h"

#include <cmath>
#include <string>

#include "Engine/Recipe/RawValues.h"

namespace vesk {

namespace {
constexpr std::string_view kDeblurMethodNames[] = {"off", "deblurLite", "ai"};
} // namespace

// Indexes the table by the enum value, so the table must follow the enum's declaration order: off
// 0, deblurLite 1, ai 2.
std::string_view rawValue(DeblurMethod method) { return kDeblurMethodNames[std::size_t(method)]; }

std::optional<DeblurMethod> deblurMethodFromRawValue(std::string_view raw) {
    return caseNamed<DeblurMethod>(kDeblurMethodNames, raw);
}

// A NaN or infinite strength counts as disabled, as do 0 and any negative value.
bool DeblurSpec::isEnabled() const { return std::isfinite(strength) && strength > 0; }

Json DeblurSpec::toJson() const { return Json{{"strength", strength}, {"method", std::string(rawValue(method))}}; }

Decoded<DeblurSpec> DeblurSpec::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("deblur settings must be an object");
    DeblurSpec spec;
    jsonread::lenientFiniteNumber(v, "strength", spec.strength);
    if (const Json* m = jsonread::member(v, "method"); m && m->is_string()) {
        if (auto method = deblurMethodFromRawValue(m->get_ref<const std::string&>())) spec.method = *method;
    }
    return spec;
}

} // namespace vesk
