#pragma once
// The two documents of the hand-off: the request file the culling application writes
// (docs/handoff.md describes it for that side) and the delivery journal the editor
// writes for itself.
//
// A request is one JSON object. "files" (absolute paths) is required; "requestID",
// "createdAt" and "sequence" form the metadata set, present all together or not at all
// (a key counts as present even when its value is null). Without the set, "select" is
// read leniently (anything but a string means no selection); with it, strictly (null or
// absent means none, any other non-string fails). Decoding goes "files", the set's
// presence, "select", "requestID", "createdAt", "sequence", and stops at the first
// failure. The document is read as a stream: members other than these five are skipped
// without being kept, so a large request costs little beyond its paths.
//
// The journal is compact JSON with its keys in declaration order: "version", "claims";
// each claim "location", "name", "device", "inode". Readers look keys up by name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Handoff/HandoffTypes.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::StudioHandoff {

inline constexpr std::string_view kIncompleteMetadataDescription =
    "v2 handoff metadata must be present as a complete set";

// Why a request did not decode, and where (the member's key; empty for the document).
struct DecodingError {
    std::string description;
    std::string codingPath;
};

Expected<WireRequest, DecodingError> decodeWireRequest(std::string_view bytes);

// Why the request's photos can never be opened, or nothing: "files" must hold at least
// one path, and every path must be able to name a file (not empty, absolute, without a
// NUL byte, shorter than PATH_MAX once standardised). The first bad path decides; the
// reason names it by its position only, never by its text. "select" is not looked at.
std::optional<std::string> unusableFilesReason(const WireRequest& request);
bool hasUsableFiles(const WireRequest& request);

// An absolute path standardised: empty and "." components dropped, each ".." removes
// the component before it (none above the root), no trailing separator.
std::string standardizedPath(std::string_view absolutePath);

// Standardises every path and keeps the first of each, in order.
std::vector<fs::path> standardizedUniqueFiles(const std::vector<std::string>& files);

// Begins with ".claim-", ends with ".json", holds no "/" and no NUL byte.
bool isClaimName(std::string_view name);

// Compact, keys in declaration order; nothing when a name cannot be written as JSON
// (it is not UTF-8).
std::optional<std::string> encodeJournal(const DeliveryJournal& journal);

// Nothing when the bytes are not a journal: not an object, a key missing, a value of
// the wrong type, a location other than "support" or "inbox".
std::optional<DeliveryJournal> decodeJournal(std::string_view bytes);

// Usable for recovery: version 1, at least one claim, every name a claim name.
bool isJournalUsable(const DeliveryJournal& journal);

} // namespace vesk::StudioHandoff
