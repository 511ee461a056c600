#pragma once
// One image's cull decision as read from its XMP sidecar.

#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

struct CullMetadata {
    // The XMP rating as read: -1 rejected, 0 unrated, above 0 the number of stars;
    // other values are kept unchanged (7 is a keeper, -3 is neither keeper nor reject).
    std::int64_t rating = 0;
    // The colour label, trimmed; never empty when present.
    std::optional<std::string> label;

    CullMetadata() = default;
    CullMetadata(std::int64_t rating, std::optional<std::string> label) : rating(rating), label(std::move(label)) {}

    bool isReject() const { return rating == -1; }
    // Not a reject, and rated above 0 or labelled.
    bool isKeeper() const { return !isReject() && (rating > 0 || label.has_value()); }
    // Rated (any value but 0) or labelled.
    bool hasDecision() const { return rating != 0 || label.has_value(); }

    friend bool operator==(const CullMetadata&, const CullMetadata&) = default;
};

} // namespace vesk
