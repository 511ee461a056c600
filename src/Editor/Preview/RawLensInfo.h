#pragma once
// What the decoder knows about a file's lens: its model name and whether the RAW
// decoder can correct it. Read once per photo switch, beside the base decode.

#include <optional>
#include <string>

namespace vesk {

struct RawLensInfo {
    std::optional<std::string> lensModel; // trimmed; absent when the file names none
    bool correctionSupported = false;
    friend bool operator==(const RawLensInfo&, const RawLensInfo&) = default;
};

} // namespace vesk
