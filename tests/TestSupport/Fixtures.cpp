/*
 * Finds the RAW fixtures as the raw subfolder of VESK_SHARED_FIXTURES, answering nothing when the
 * variable is unset or empty.
 */
#include "TestSupport/Fixtures.h"

#include <cstdlib>

namespace vesk::test {

std::optional<std::filesystem::path> rawFixturesFolder() {
    const char* root = std::getenv("VESK_SHARED_FIXTURES");
    if (!root || !*root) return std::nullopt;
    std::filesystem::path folder = std::filesystem::path(root) / "raw";
    std::error_code ec;
    // The error_code form turns an unreadable path into nothing rather than an exception.
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

} // namespace vesk::test
