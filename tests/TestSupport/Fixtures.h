#pragma once
// The shared folder of real camera files, read in place and never copied.

#include <filesystem>
#include <optional>

namespace vesk::test {

// The folder of RAW fixtures, or nothing when it is not beside the checkout; tests
// that need it call GTEST_SKIP() with a message then.
std::optional<std::filesystem::path> rawFixturesFolder();

} // namespace vesk::test
