#pragma once
// Numbers many tests feed to code under test. Files that use them name them with a
// using-declaration, so that a test program compiled in batches has one definition.

#include <limits>

namespace vesk::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace vesk::test
