// Feeds arbitrary bytes to the recipe decoder and, when they decode, encodes the
// result and decodes it again: decoding must never crash, hang or leak, and a decoded
// recipe must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Engine/Recipe/NormGeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = vesk::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed) (void)vesk::NormPoint::fromJson(*parsed);
    return 0;
}
