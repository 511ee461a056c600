/*
 * Works out the program version from the VESK_FULL_VERSION macro, when the build defines it, and
 * from whether the running executable lies in a build tree. The running executable's folder comes
 * from the /proc/self/exe link. knownProgramVersion feeds both into resolveProgramVersion, and
 * programVersion turns "none" into the development version.
 */
#include "Platform/Foundation/ProgramVersion.h"

#include <system_error>

namespace vesk {

namespace {

std::optional<std::string> configuredFullVersion() {
    std::string built;
#if defined(VESK_FULL_VERSION)
    built = VESK_FULL_VERSION;
#endif
    // An empty macro value counts as no version given.
    if (built.empty()) return std::nullopt;
    return built;
}

std::filesystem::path runningExecutableFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty path when the link cannot be read.
    return ec ? std::filesystem::path() : self.parent_path();
}

} // namespace

std::optional<std::string> resolveProgramVersion(const std::optional<std::string>& fullVersion, bool installed) {
    if (!fullVersion) {
        if (installed) return std::nullopt;
        return std::string(kDevelopmentVersion);
    }
    constexpr const char* blanks = " \t\n\r\v\f";
    const auto first = fullVersion->find_first_not_of(blanks);
    // A version made only of whitespace gives none, even in a build tree.
    if (first == std::string::npos) return std::nullopt;
    const auto last = fullVersion->find_last_not_of(blanks);
    return fullVersion->substr(first, last - first + 1);
}

bool isInstalledProgram(const std::filesystem::path& executableFolder) {
    std::error_code ec;
    // With an error code, exists reports false on failure, so a folder that cannot be checked
    // counts as installed.
    return !std::filesystem::exists(executableFolder.parent_path() / "CMakeCache.txt", ec);
}

std::optional<std::string> knownProgramVersion() {
    return resolveProgramVersion(configuredFullVersion(), isInstalledProgram(runningExecutableFolder()));
}

std::string programVersion() { return knownProgramVersion().value_or(kDevelopmentVersion); }

} // namespace vesk
