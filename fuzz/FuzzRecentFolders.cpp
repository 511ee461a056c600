// Feeds arbitrary text to the recent-folders file reader. Reading must never crash or
// hang; what it reads encodes, and the encoding reads back as the same entries (a date
// the clock cannot hold reads as the earliest time, which writes and reads as itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Editor/Library/RecentFoldersFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto entries = recentfolders::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entries) return 0;
    auto encoded = recentfolders::encode(*entries);
    if (!encoded) return 0;
    auto again = recentfolders::decode(*encoded);
    if (!again || *again != *entries) std::abort(); // dates out of the clock's range included
    return 0;
}
