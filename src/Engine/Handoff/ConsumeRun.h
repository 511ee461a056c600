#pragma once
// The consume run: claims every request file by renaming it, records the claimed set in
// the journal ".delivery.json", and hands out one Delivery of the merged request. No
// delivery when there is nothing to deliver or any step fails; failures leave files in
// place for a later run and are never shown to anyone.
//
//   1. open the support folder and the inbox; take the drain lock ".consume.lock"
//      (flock, never waited for: a run that finds it held ends at once)
//   2. log the backlog line; reap acknowledged journals
//   3. a ".delivery.json" present: deliver it again from disk. A journal that can never
//      be delivered (not a journal, wrong version, no claims, a bad name, a claim gone,
//      invalid or waiting for a missing photo) is set aside as a rejected journal (its
//      30 days start then, and the move is logged) and its claims go the ordinary way
//      below; one that may work later stays
//   4. otherwise: backlog maintenance (and the line again when it removed anything),
//      claim "handoff.json" and the inbox's "request-*.json", read every claim, flush
//      both folders, publish the journal and deliver it by reading it back
//
// Blocking (fsync); run off the main thread.

#include <functional>
#include <memory>

#include "Engine/Handoff/Backlog.h"
#include "Engine/Handoff/ClaimReading.h"
#include "Engine/Handoff/Delivery.h"

namespace vesk::StudioHandoff {

inline constexpr std::string_view kDrainLockName = ".consume.lock";
inline constexpr std::string_view kInboxRequestPrefix = "request-";

// What a run uses of the outside world; tests replace parts.
struct ConsumeEnvironment {
    SynchronizeClaim synchronizeClaim = synchronizeClaimWithFsync;
    SynchronizeFolder synchronizeFolder = synchronizeFolderWithFsync;
    std::function<double()> now = currentReferenceDate;
    std::function<FileAvailabilityFunction()> availabilitySnapshot = productionFileAvailabilitySnapshot;
    std::function<void(const BacklogDiagnostics&)> report = reportBacklog;
};

std::shared_ptr<Delivery> consume(const fs::path& handoffURL);
std::shared_ptr<Delivery> consume(const fs::path& handoffURL, const ConsumeEnvironment& environment);

// The drain lock's descriptor, or an invalid one when it is held elsewhere or the lock
// file is not a regular file of the user.
OwnedDescriptor acquireDrainLock(int supportFolder);

// Claims the folder's request files (names `normalCandidate` accepts) and reads every
// claim there; the ready ones, by name. An invalid claim is set aside stamped with `now`.
std::vector<ClaimCandidate> claimCandidates(const DirectoryHandle& folder,
                                            const std::function<bool(std::string_view)>& normalCandidate,
                                            const SynchronizeClaim& synchronizeClaim, double now);

} // namespace vesk::StudioHandoff
