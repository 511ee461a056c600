// Feeds arbitrary text to the preferences file reader. Reading must never crash or
// hang; what it reads encodes, and the encoding reads back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Preferences/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const auto values = decodePreferences(std::string_view(reinterpret_cast<const char*>(data), size));
    auto encoded = encodePreferences(values);
    if (!encoded) std::abort(); // every value read is one the file can hold
    if (decodePreferences(*encoded) != values) std::abort();
    return 0;
}
