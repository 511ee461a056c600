#pragma once
// The version the update feed is compared with: the build's full version
// (VESK_FULL_VERSION) in an installed program, "0.0.0-dev" in a build tree (a
// CMakeCache.txt above the executable's bin/ folder) and in a build without one.

#include <string>

namespace vesk {

std::string programVersion();

} // namespace vesk
