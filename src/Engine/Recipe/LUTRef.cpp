/*
 * Writes and reads a LUT reference: a missing or non-text path fails the read, a bad amount falls
 * back to 1, and a read amount is clamped, so 1.5 becomes 1.
 */
#include "Engine/Recipe/LUTRef.h"

#include <algorithm>

namespace vesk {

Json LUTRef::toJson() const { return Json{{"path", path}, {"amount", amount}}; }

Decoded<LUTRef> LUTRef::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a LUT reference must be an object");
    const Json* pathValue = jsonread::member(v, "path");
    if (!pathValue || !pathValue->is_string()) return decodeFailure("a LUT reference needs a \"path\" text");
    double amount = 1;
    jsonread::lenientFiniteNumber(v, "amount", amount);
    return LUTRef(pathValue->get<std::string>(), std::clamp(amount, 0.0, 1.0));
}

} // namespace vesk
