#pragma once
// Hash combining for the recipe's value types. Values that compare equal must hash
// alike, so +0 and -0 hash as the same number.

#include <cstddef>
#include <functional>

namespace vesk::hashing {

inline void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline void combine(std::size_t& seed, double value) { combine(seed, std::hash<double>{}(value == 0 ? 0.0 : value)); }

} // namespace vesk::hashing
