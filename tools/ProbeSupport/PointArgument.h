#pragma once
// The "X,Y" point argument of the probes (normalised, top-left): two numbers in the C
// locale and nothing else.

#include <charconv>
#include <string_view>

#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

inline bool parsePointArgument(std::string_view text, NormPoint& out) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    double x = 0, y = 0;
    const auto a = std::from_chars(text.data(), text.data() + comma, x);
    const auto b = std::from_chars(text.data() + comma + 1, text.data() + text.size(), y);
    if (a.ec != std::errc() || a.ptr != text.data() + comma) return false;
    if (b.ec != std::errc() || b.ptr != text.data() + text.size()) return false;
    out = NormPoint(x, y);
    return true;
}

} // namespace vesk
