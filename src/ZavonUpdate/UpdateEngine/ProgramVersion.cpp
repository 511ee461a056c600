/*
 * Returns VESK_FULL_VERSION, or "0.0.0-dev" when that is empty or a CMakeCache.txt sits beside the
 * executable's parent folder.
 */
#include "ZavonUpdate/UpdateEngine/ProgramVersion.h"

#include <filesystem>
#include <system_error>

namespace vesk {

std::string programVersion() {
    std::string built;
#if defined(VESK_FULL_VERSION)
    built = VESK_FULL_VERSION;
#endif
    if (built.empty()) return "0.0.0-dev";
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && std::filesystem::exists(executable.parent_path().parent_path() / "CMakeCache.txt", ec)) return "0.0.0-dev";
    return built;
}

} // namespace vesk
