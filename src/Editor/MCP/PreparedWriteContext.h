#pragma once
// What a prepared agent write is bound to: the tool, the photo's file, the editor's
// photo-target revision at preparation, the whole photo or one mask by identifier, and
// the mask-write consent of that moment. Its JSON form travels in the host's prepared
// call and is decoded and checked again before the write runs.
//
// The photo travels as a "file" URL whose path bytes are percent-encoded, so a name
// that is not UTF-8 comes back byte for byte. The revision travels as decimal text,
// since a JSON number cannot hold every unsigned 64-bit value exactly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Json.h"

namespace vesk::editor_mcp {

struct PreparedWriteContext {
    struct Target {
        // Nothing: the whole photo; otherwise the upper-case UUID of one local.
        std::optional<std::string> maskID;
        static Target photo() { return {}; }
        static Target localAdjustment(std::string id) { return {std::move(id)}; }
        friend bool operator==(const Target&, const Target&) = default;
    };

    std::string tool;
    std::filesystem::path rawURL; // an absolute file path
    std::uint64_t photoRevision = 0;
    Target target;
    bool maskWritesAllowed = false;

    json::Value value() const;
    // Nothing when the value is absent or does not follow the form exactly.
    static std::optional<PreparedWriteContext> decode(const std::optional<json::Value>& value);

    friend bool operator==(const PreparedWriteContext&, const PreparedWriteContext&) = default;
};

// "file://" and the path's bytes, each outside the unreserved set and "/" as %XX.
std::string fileURLString(const std::filesystem::path& path);
// The absolute path of a "file" URL without a host (or "localhost"); nothing for any
// other URL, a bad escape or a NUL byte.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);
// Decimal digits with an optional "+" (or "-" before zeros only), up to 2^64 - 1.
std::optional<std::uint64_t> parseRevision(std::string_view text);

} // namespace vesk::editor_mcp
