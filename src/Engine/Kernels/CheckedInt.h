#pragma once
// The one place where a double becomes an integer. Mask, lens and spot geometry stays
// in doubles; converting a NaN or an out-of-range double straight to an integer is
// undefined behaviour, so every conversion rounds in double, clamps into bounds the
// caller states and maps NaN to a stated fallback.

#include <algorithm>
#include <cmath>
#include <concepts>

namespace vesk {

enum class Rounding {
    down,    // floor
    up,      // ceil
    nearest, // halves away from zero
};

// `v` rounded as asked and clamped into [lo, hi]; NaN gives `nanValue` (also clamped).
// Infinities clamp to the nearer bound. Requires lo <= hi.
template <std::integral I> constexpr I checkedToInt(double v, Rounding rounding, I lo, I hi, I nanValue) {
    if (std::isnan(v)) return std::clamp(nanValue, lo, hi);
    double d = rounding == Rounding::down ? std::floor(v) : rounding == Rounding::up ? std::ceil(v) : std::round(v);
    // Compare in double before converting: both bounds are exactly representable or
    // round outwards, so whatever passes lies strictly inside the integer's range.
    if (d <= static_cast<double>(lo)) return lo;
    if (d >= static_cast<double>(hi)) return hi;
    return static_cast<I>(d);
}

// A count taken from a double that may be huge or NaN: rounded up, at least 1 and at
// most `cap`; NaN gives 1.
template <std::integral I> constexpr I checkedCount(double v, I cap) {
    return checkedToInt<I>(v, Rounding::up, I(1), cap, I(1));
}

} // namespace vesk
