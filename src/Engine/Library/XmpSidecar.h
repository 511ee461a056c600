#pragma once
// Reads the rating and colour label from XMP sidecars beside images. Read
// only; no sidecar is ever written here.
//
// Sidecars are outside input: they are read only when they are regular files (opened
// without blocking and checked on the same descriptor), at most kMaxSidecarBytes, and
// parsed with expat with namespace processing off; a document type declaration or any
// entity declaration stops the parse (no DTD, no external entities, no entity
// expansion attacks). What was found before the parser stopped still counts.
//
// Stateless and thread-safe: every call has its own parser.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Engine/Library/CullMetadata.h"

namespace vesk {

class XmpSidecar {
public:
    XmpSidecar() = delete;

    // Real sidecars are a few kilobytes; anything larger is not read.
    static constexpr std::uint64_t kMaxSidecarBytes = 4u << 20;

    // RAW image (lower-cased extension in Scanner::rawExtensions): the extension
    // replaced by "xmp" (photo.CR3 -> photo.xmp). Any other: ".xmp" appended to the
    // whole name (photo.jpg -> photo.jpg.xmp, photo -> photo.xmp).
    static std::filesystem::path sidecarURL(const std::filesystem::path& image);

    // parse() of the image's sidecar; nothing when it is missing, not a regular file,
    // too large or unreadable.
    static std::optional<CullMetadata> read(const std::filesystem::path& image);

    // The rating and label of an XMP document; nothing when neither was found.
    static std::optional<CullMetadata> parse(std::string_view bytes);

    // The decimal integer rule: optional "+" or "-", one or more ASCII digits, value
    // within 64 bits. Exposed for tests.
    static std::optional<std::int64_t> parseDecimalInteger(std::string_view text);
};

} // namespace vesk
