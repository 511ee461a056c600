#pragma once
// The small JSON file beside a compiled cache that binds it to the package tree it was
// compiled from and to its own tree digest. Written compact with sorted keys (186 bytes);
// read tolerantly: any object with the three keys of the right types.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::models {

struct CompiledModelCacheManifest {
    static constexpr std::int64_t currentFormatVersion = 1;

    std::int64_t formatVersion = currentFormatVersion;
    std::string packageSHA256;
    std::string compiledSHA256;

    CompiledModelCacheManifest() = default;
    CompiledModelCacheManifest(std::string package, std::string compiled)
        : packageSHA256(std::move(package)), compiledSHA256(std::move(compiled)) {}
    bool operator==(const CompiledModelCacheManifest&) const = default;

    std::string encoded() const;
    // Throws ManifestDecodingError for anything that is not such an object.
    static CompiledModelCacheManifest decode(std::string_view bytes);
};

class ManifestDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vesk::models
