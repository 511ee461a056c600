#pragma once
// The value types of the culling hand-off: the request the editor opens, the claim
// references and journal that make a delivery survive crashes, the pending requests
// that are merged into one delivery, and the results of reading a claim or a file.
//
// Dates are kept as seconds since 00:00:00 UTC on 1 January 2001 (a double), the unit
// in which the culling application writes "createdAt"; file times are converted into
// it with kReferenceDateFrom1970.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Handoff/HandoffDescriptor.h"

namespace vesk::StudioHandoff {

namespace fs = std::filesystem;

// 1 January 2001 in seconds after 1 January 1970.
inline constexpr double kReferenceDateFrom1970 = 978'307'200.0;

// A file time in seconds since 1 January 2001.
inline double referenceDate(const struct timespec& time) {
    return double(time.tv_sec) + double(time.tv_nsec) / 1'000'000'000.0 - kReferenceDateFrom1970;
}

// Caps: a request file and a journal file (both the encoded journal on publishing and
// a journal file on opening). The caps themselves are allowed.
inline constexpr std::uint64_t kMaximumRequestBytes = 67'108'864;
inline constexpr std::uint64_t kMaximumJournalBytes = 8'388'608;

// The merged request a delivery carries: photos to open in order (standardised, no
// path twice, never empty when delivered) and the photo to select, one of `files`.
struct Request {
    std::vector<fs::path> files;
    std::optional<fs::path> select;

    bool operator==(const Request&) const = default;
};

// The folder that holds a claim, in this order.
enum class ClaimLocation { support, inbox };

// "support" or "inbox".
std::string_view rawValue(ClaimLocation location);
// The location of a raw value; nothing for any other text.
std::optional<ClaimLocation> claimLocationFromRaw(std::string_view raw);

// One claimed request file as a journal lists it: its folder, its name there, and the
// device and inode its open descriptor reported when it was read.
struct ClaimReference {
    ClaimLocation location = ClaimLocation::support;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const ClaimReference&) const = default;
};

// The delivery journal ".delivery.json": the claims one delivery merges, in the order
// they were collected. The editor always writes version 1.
struct DeliveryJournal {
    std::int64_t version = 1;
    std::vector<ClaimReference> claims;

    bool operator==(const DeliveryJournal&) const = default;
};

// A request file as decoded, before any check of its paths.
struct WireRequest {
    std::vector<std::string> files;
    std::optional<std::string> select;
    std::optional<std::string> requestID; // canonical upper-case form
    std::optional<double> createdAt;      // seconds since 2001-01-01 UTC
    std::optional<std::uint64_t> sequence;
};

// One ready claim's request, as merging orders it.
struct PendingRequest {
    std::vector<fs::path> files;          // absolute, standardised, no repeats, not empty
    std::optional<fs::path> select;       // one of `files` when present
    std::optional<std::string> requestID; // canonical upper-case form
    double createdAt = 0;                 // seconds since 2001-01-01 UTC
    std::uint64_t sequence = 0;
    std::string stableKey; // order prefix, "/", claim name

    bool operator==(const PendingRequest&) const = default;
};

// An opened private folder. Copies share the one open descriptor, which is closed when
// the last copy goes; nobody closes it by hand.
struct DirectoryHandle {
    fs::path url; // the folder as asked for
    std::shared_ptr<const OwnedDescriptor> owner;
    ClaimLocation location = ClaimLocation::support;
    std::string orderPrefix; // "0" support, "1" inbox

    int descriptor() const { return owner ? owner->get() : -1; }
};

struct ClaimCandidate {
    PendingRequest request;
    ClaimReference reference;
};

// What reading one claim decided: ready (with its candidate), wait (unavailable), or
// never deliverable (invalid).
struct ClaimReadResult {
    enum class Kind { ready, unavailable, invalid };
    // Why an unavailable claim waits: something that may pass (a lock held elsewhere, a
    // failed read or flush), the claim file gone, or a photo it names missing.
    enum class Wait { transient, claimGone, photoMissing };
    Kind kind = Kind::unavailable;
    std::optional<ClaimCandidate> candidate; // only when ready
    Wait wait = Wait::transient;             // only when unavailable

    static ClaimReadResult ready(ClaimCandidate c) { return {Kind::ready, std::move(c)}; }
    static ClaimReadResult unavailable(Wait why = Wait::transient) { return {Kind::unavailable, std::nullopt, why}; }
    static ClaimReadResult invalid() { return {Kind::invalid, std::nullopt}; }
};

// A capped read: the whole contents, too large (by status or by what was read), or
// failed (status or a read other than an interruption failed).
struct ReadResult {
    enum class Kind { data, tooLarge, readFailed };
    Kind kind = Kind::readFailed;
    std::string bytes; // only for data
};

// A journal opened for recovery or reaping: its read-only descriptor holds an exclusive
// lock until the holder lets it go.
struct OpenedJournal {
    OwnedDescriptor descriptor;
    DeliveryJournal journal;
};

enum class BacklogArtifactKind { claim, rejected, acknowledged };

// A leftover file that the backlog scan saw, with the identity it had then.
struct BacklogArtifact {
    BacklogArtifactKind kind = BacklogArtifactKind::claim;
    DirectoryHandle directory;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    double modifiedAt = 0; // seconds since 2001-01-01 UTC
};

// A backlog artifact opened read-only under an exclusive lock, with the status taken
// from its descriptor after locking.
struct OpenedBacklogArtifact {
    OwnedDescriptor descriptor;
    struct stat status {};
};

} // namespace vesk::StudioHandoff
