// Feeds arbitrary bytes to the XMP sidecar reader (rating and label). Reading must never
// crash, hang, expand entities or read outside files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Engine/Library/XmpSidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vesk::XmpSidecar::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
