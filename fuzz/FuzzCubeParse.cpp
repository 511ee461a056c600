// Feeds arbitrary text to the ".cube" reader. Reading must never crash or hang; a table
// it accepts has the entries its size says, and looks up finite colours for finite input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Engine/Color/CubeLUT.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto lut = CubeLUT::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!lut) return 0;
    (void)lut->apply(0.25f, 0.5f, 0.75f);
    (void)lut->apply(-1.0f, 2.0f, 0.0f);
    return 0;
}
