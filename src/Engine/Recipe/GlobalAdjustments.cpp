#include "Engine/Recipe/GlobalAdjustments.h"

#include <utility>

#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk {

namespace {

// The scalar members by JSON key, from the descriptor table.
#define VESK_JSON_SCALAR(field, ...) {#field, &GlobalAdjustments::field},
constexpr std::pair<const char*, double GlobalAdjustments::*> kScalars[] = {VESK_GLOBAL_SLIDERS(VESK_JSON_SCALAR)};
#undef VESK_JSON_SCALAR

// A present nested group: read it, or keep the default and count 1. On success a group
// that counts its own losses keeps its counter and `count` grows by it. A missing key
// counts nothing.
template <typename Group> void readGroup(const Json& object, const char* key, Group& target, std::int64_t& count) {
    const Json* value = jsonread::member(object, key);
    if (!value) return; // a present null is read, and fails, like any other value
    if (auto read = Group::fromJson(*value)) {
        target = std::move(read).value();
        if constexpr (requires { target.decodeLossCount; }) count += target.decodeLossCount;
    } else {
        ++count;
    }
}

} // namespace

bool GlobalAdjustments::isNeutral() const { return *this == GlobalAdjustments(); }

void GlobalAdjustments::clearDecodeLossMetadata() {
    decodeLossCount = 0;
    hsl.clearDecodeLossMetadata();
    toneCurve.clearDecodeLossMetadata();
}

Json GlobalAdjustments::toJson() const {
    Json out = Json::object();
    for (const auto& [key, member] : kScalars) out[key] = this->*member;
    out["hsl"] = hsl.toJson();
    out["toneCurve"] = toneCurve.toJson();
    out["colorGrading"] = colorGrading.toJson();
    return out;
}

Decoded<GlobalAdjustments> GlobalAdjustments::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("global adjustments must be an object");
    GlobalAdjustments out;
    // Bad scalars keep their defaults silently; values are taken unclamped.
    for (const auto& [key, member] : kScalars) jsonread::lenientFiniteNumber(v, key, out.*member);

    std::int64_t count = 0;
    readGroup(v, "hsl", out.hsl, count);
    readGroup(v, "toneCurve", out.toneCurve, count);
    readGroup(v, "colorGrading", out.colorGrading, count);
    out.decodeLossCount = count;
    return out;
}

} // namespace vesk
