/*
 * Writes and reads the compiled-model manifest as a JSON object with the keys compiledSHA256,
 * formatVersion and packageSHA256; decode throws ManifestDecodingError on any parse, shape or type
 * problem and ignores extra keys.
 */
#include "Engine/Models/CompiledModelCacheManifest.h"

#include "Platform/Foundation/Json.h"

namespace vesk::models {

std::string CompiledModelCacheManifest::encoded() const {
    json::Value value = json::Value::object();
    value["compiledSHA256"] = compiledSHA256;
    value["formatVersion"] = formatVersion;
    value["packageSHA256"] = packageSHA256;
    auto text = json::encode(value, json::Style::compact);
    // An encoding failure also throws ManifestDecodingError, carrying the library's message.
    if (!text) throw ManifestDecodingError("The compiled-model manifest could not be encoded: " + text.error().message);
    return *text;
}

CompiledModelCacheManifest CompiledModelCacheManifest::decode(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed) throw ManifestDecodingError("The compiled-model manifest is not JSON: " + parsed.error().message);
    const json::Value& value = *parsed;
    if (!value.is_object()) throw ManifestDecodingError("The compiled-model manifest is not a JSON object.");
    auto member = [&](const char* key) -> const json::Value& {
        const auto found = value.find(key);
        if (found == value.end())
            throw ManifestDecodingError(std::string("The compiled-model manifest has no ") + key + ".");
        return *found;
    };
    // The keys are looked up in this order, so an object lacking several of them reports
    // formatVersion first.
    const json::Value& version = member("formatVersion");
    const json::Value& package = member("packageSHA256");
    const json::Value& compiled = member("compiledSHA256");
    if (!version.is_number_integer()) throw ManifestDecodingError("formatVersion is not an integer.");
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused here instead of
    // wrapping in get<std::int64_t> below.
    if (version.is_number_unsigned() && version.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw ManifestDecodingError("formatVersion is out of range.");
    if (!package.is_string() || !compiled.is_string())
        throw ManifestDecodingError("The compiled-model manifest's digests are not strings.");
    CompiledModelCacheManifest manifest(package.get<std::string>(), compiled.get<std::string>());
    // The version is stored as read; decode does not compare it with currentFormatVersion.
    manifest.formatVersion = version.get<std::int64_t>();
    return manifest;
}

} // namespace vesk::models
