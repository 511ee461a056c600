#pragma once
// The program's version: one value, from the build, for everything that shows or
// compares it (`vesk --version`, the update window, the update feed's comparison and
// the MCP server's serverInfo.version).
//
//   the build's full version (-DVESK_FULL_VERSION=…), trimmed, when it was given one,
//     in a build tree and in an installed program alike;
//   otherwise "0.0.0-dev" in a build tree (a CMakeCache.txt above the executable's
//     folder), so every release counts as newer than a developer's build;
//   otherwise none: an installed program built without a version, a packaging defect.
//     Its MCP server does not start; what has to show or compare a version uses
//     "0.0.0-dev".

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

inline constexpr const char* kDevelopmentVersion = "0.0.0-dev";

// The rule above, for a full version (nothing when none was given) and whether the
// program is installed.
std::optional<std::string> resolveProgramVersion(const std::optional<std::string>& fullVersion, bool installed);
// Whether the executable in `executableFolder` is installed: a build tree has its
// CMakeCache.txt above that folder.
bool isInstalledProgram(const std::filesystem::path& executableFolder);

// The running program's version by the rule; nothing for an installed program built
// without one.
std::optional<std::string> knownProgramVersion();
// knownProgramVersion(), or "0.0.0-dev" where there is none.
std::string programVersion();

} // namespace vesk
