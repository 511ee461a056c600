#pragma once
// What the hand-off protocol leaves behind, and how it is kept in bounds:
//
//   claim         ".claim-*.json" in either folder: waits for its photos, or was left
//                 by a run that died; removed only when clearly obsolete (a year old,
//                 every photo missing from an external volume that is still mounted)
//   rejected      ".rejected-*.json" in either folder: an invalid request, or a journal
//                 that could never be used (".rejected-journal-*.json"); removed 30
//                 days after it was set aside (its modification time is set then)
//   acknowledged  ".acknowledged-*.json" in the support folder: a delivered journal
//                 whose clean-up was interrupted; reaping finishes it
//
// Nothing here deletes an entry that is not a regular file of the user, nor one whose
// device and inode changed since it was looked at, nor one locked by someone else.
// Everything runs on the consume worker while it holds the drain lock.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Handoff/Delivery.h"
#include "Engine/Handoff/FileAvailability.h"
#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

inline constexpr std::string_view kRejectedJournalPrefix = ".rejected-journal-";

struct BacklogArtifactScan {
    std::vector<BacklogArtifact> artifacts; // support folder first, each folder by name
    int unsafeCount = 0;
};

struct BacklogRetentionPolicy {
    double rejectedArtifactLifetime = 0;     // seconds
    double clearlyObsoleteClaimLifetime = 0; // seconds
    bool operator==(const BacklogRetentionPolicy&) const = default;
};
inline constexpr BacklogRetentionPolicy backlogRetentionPolicy{2'592'000.0, 31'536'000.0};

struct BacklogMaintenanceResult {
    int removedRejectedArtifactCount = 0;
    int removedClearlyObsoleteClaimCount = 0;
    bool operator==(const BacklogMaintenanceResult&) const = default;
    static constexpr BacklogMaintenanceResult none() { return {}; }
};

struct BacklogDiagnostics {
    int pendingClaimCount = 0;
    int rejectedArtifactCount = 0;
    int acknowledgedCleanupCount = 0;
    int unsafeArtifactCount = 0;
    std::optional<double> oldestPendingClaimAge;
    std::optional<double> oldestRejectedArtifactAge;
    std::optional<double> oldestAcknowledgedCleanupAge;
    bool operator==(const BacklogDiagnostics&) const = default;
};

// The names of a folder through its descriptor, ascending; empty when it cannot be read.
std::vector<std::string> sortedFolderNames(const DirectoryHandle& folder);

// The kind of an artifact name in a folder of that location, if it is one.
std::optional<BacklogArtifactKind> backlogArtifactKind(std::string_view name, ClaimLocation location);

BacklogArtifactScan scanBacklogArtifacts(const DirectoryHandle& support, const DirectoryHandle& inbox);

// Finishes every acknowledged journal in the support folder. A journal that can never
// be finished (not a journal, version other than 1, no claims, a bad claim name, a
// claim that is now another file) is set aside instead: its claims that still match
// first, as rejected files, then the journal itself, with the folders flushed between.
// False when a journal could not be dealt with now (lock held, failed call or flush).
// Whatever is set aside is stamped with `now` (seconds since 2001-01-01 UTC), the run's
// time, and so waits its full 30 days from then.
bool reapAcknowledgedJournals(const DirectoryHandle& support, const DirectoryHandle& inbox, double now,
                              const SynchronizeFolder& synchronizeFolder = synchronizeFolderWithFsync);

// Sets a journal that can never be used aside as ".rejected-journal-<UUID>.json" in the
// support folder: first the listed claims that are still the recorded files (as rejected
// files, both folders flushed), then the journal, then the folder is flushed. Each file
// set aside gets `now` as its modification time, so its 30 days start now; the journal's
// move is logged. `locked` is the journal's locked descriptor when it could be opened;
// otherwise a regular file is locked here first. False when something may pass (a lock,
// a failed call).
bool setAsideJournal(std::string_view name, const DirectoryHandle& support, const DirectoryHandle& inbox,
                     const OwnedDescriptor* locked, const std::vector<ClaimReference>& claims, double now,
                     const SynchronizeFolder& synchronizeFolder);

// Removes a claim artifact that is at least a year old and whose every photo is missing
// from a mounted external volume, asked twice; true when it was removed.
bool removeClearlyObsoleteClaim(const BacklogArtifact& artifact, double now,
                                const FileAvailabilityFunction& availability);

// Rejected files after 30 days, clearly obsolete claims, each removal logged; the
// folders that changed are flushed. Nothing when a flush failed. `now`: seconds since
// 2001-01-01 UTC.
std::optional<BacklogMaintenanceResult>
runBacklogMaintenance(const DirectoryHandle& support, const DirectoryHandle& inbox, double now,
                      const FileAvailabilityFunction& availability,
                      const SynchronizeFolder& synchronizeFolder = synchronizeFolderWithFsync);

BacklogDiagnostics backlogDiagnostics(const DirectoryHandle& support, const DirectoryHandle& inbox, double now);
// The same for a hand-off URL, without any lock; nothing when a folder cannot be opened.
std::optional<BacklogDiagnostics> backlogDiagnostics(const fs::path& handoffURL, double now);

// The backlog line, or nothing when all four counts are zero.
std::optional<std::string> backlogReportLine(const BacklogDiagnostics& diagnostics);
// Logs the line through the "StudioHandoffBacklog" logger.
void reportBacklog(const BacklogDiagnostics& diagnostics);

// Now, in seconds since 2001-01-01 UTC.
double currentReferenceDate();

} // namespace vesk::StudioHandoff
