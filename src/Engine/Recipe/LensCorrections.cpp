/*
 * Drives all three operations from one table of JSON keys and member pointers, so the neutral
 * test, the writer and the reader always visit the same six fields in the same order. A field left
 * out of the table is never written, read or tested.
 */
#include "Engine/Recipe/LensCorrections.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vesk {

namespace {

// Every amount under its JSON key.
constexpr std::pair<const char*, double LensCorrections::*> kAmounts[] = {
    {"distortion", &LensCorrections::distortion},         {"caRedCyan", &LensCorrections::caRedCyan},
    {"caBlueYellow", &LensCorrections::caBlueYellow},     {"vignetteCorrection", &LensCorrections::vignetteCorrection},
    {"defringePurple", &LensCorrections::defringePurple}, {"defringeGreen", &LensCorrections::defringeGreen},
};

} // namespace

bool LensCorrections::isNeutral() const {
    // Exact comparison: −0.0 counts as neutral, but any tiny nonzero amount does not.
    return std::all_of(std::begin(kAmounts), std::end(kAmounts),
                       [this](const auto& a) { return this->*a.second == 0; });
}

Json LensCorrections::toJson() const {
    Json out = Json::object();
    for (const auto& [key, member] : kAmounts) out[key] = this->*member;
    return out;
}

Decoded<LensCorrections> LensCorrections::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("lens corrections must be an object");
    LensCorrections lens;
    // Each key is read on its own into a value that starts at zero, so a bad key leaves only its
    // own field at 0.
    for (const auto& [key, member] : kAmounts) jsonread::lenientFiniteNumber(v, key, lens.*member);
    return lens;
}

} // namespace vesk
