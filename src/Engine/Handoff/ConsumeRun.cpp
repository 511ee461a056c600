/*
 * Runs one consume: with the drain lock held it reaps acknowledged journals, then either delivers
 * an existing journal again or, when there is none or it was set aside, runs backlog maintenance,
 * turns new request files into claims, publishes a journal of the ready ones and builds the
 * delivery by reading that journal back. recoverDelivery is the only place a Delivery is made, so
 * a fresh run and a recovery after a crash pass the same checks. The drain lock moves into the
 * delivery only when one is made; otherwise it is released when consume returns.
 */
#include "Engine/Handoff/ConsumeRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Engine/Handoff/RequestMerging.h"

namespace vesk::StudioHandoff {

namespace {

// Result of rebuilding a delivery from the journal: either a delivery, or none with `lasting`
// telling whether the journal must be set aside (true) or left for a later run (false).
struct Recovery {
    std::shared_ptr<Delivery> delivery;
    bool lasting = false;                // no later run can deliver this journal
    std::optional<OpenedJournal> opened; // kept locked for setting it aside
};

// Re-reads each listed claim against its recorded folder, name, device and inode and merges the
// claims into one request. A claim that failed only transiently leaves the journal alone. Any
// other failure, an unusable journal or an empty merge makes the journal lasting. On success the
// drain lock and the journal descriptor move into the delivery.
Recovery recoverDelivery(const DirectoryHandle& support, const DirectoryHandle& inbox, OwnedDescriptor& drainLock,
                         const ConsumeEnvironment& environment, double now) {
    Recovery result;
    JournalOpenFailure failure{};
    std::optional<OpenedJournal> opened = openJournal(kJournalName, support.descriptor(), failure);
    if (!opened) {
        result.lasting = failure == JournalOpenFailure::lasting;
        return result;
    }
    const DeliveryJournal& journal = opened->journal;
    // Keeps the still-locked journal in the result, so setAsideJournal can use its descriptor
    // instead of locking the file again.
    auto lasting = [&] {
        result.lasting = true;
        result.opened = std::move(opened);
        return std::move(result);
    };
    if (!isJournalUsable(journal)) return lasting();
    std::vector<PendingRequest> pending;
    for (const ClaimReference& reference : journal.claims) {
        const DirectoryHandle& folder = reference.location == ClaimLocation::inbox ? inbox : support;
        // Quarantine is off because recovery must never move a journal's claim; a mismatch only
        // counts as invalid, which makes the journal lasting.
        ClaimReadResult read = readClaim(reference.name, folder, reference, false, environment.synchronizeClaim, now);
        if (read.kind == ClaimReadResult::Kind::ready) {
            pending.push_back(std::move(read.candidate->request));
            continue;
        }
        // Drops the journal descriptor without setting it aside; the file stays for the next run.
        if (read.kind == ClaimReadResult::Kind::unavailable && read.wait == ClaimReadResult::Wait::transient)
            return result;
        return lasting();
    }
    std::optional<Request> merged = mergedRequest(std::move(pending));
    if (!merged) return lasting();
    DeliveryJournal kept{1, journal.claims};
    auto resources = makeDeliveryResources(support, inbox, std::move(drainLock), std::move(opened->descriptor),
                                           std::move(kept), environment.synchronizeFolder);
    result.delivery = std::make_shared<Delivery>(std::move(*merged), std::move(resources));
    return result;
}

} // namespace

// Opens or creates the lock file without following a link or blocking. Before locking, it checks
// that the opened file and the name agree on device and inode, so a link or a swapped file is
// never used as the lock. Every failure, including a lock held by another run, gives an invalid
// descriptor.
OwnedDescriptor acquireDrainLock(int supportFolder) {
    const std::string name(kDrainLockName);
    OwnedDescriptor lock(
        ::openat(supportFolder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!lock.valid()) return {};
    struct stat opened {};
    if (::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !ownershipMatches(opened.st_uid, ::geteuid()) || !setModeWhenDifferent(lock.get(), opened.st_mode, 0600))
        return {};
    struct stat named {};
    if (::fstatat(supportFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return {};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return lock;
}

// Collects the existing claims first, then renames each accepted request name to a fresh claim
// name. Sorting and removing duplicates gives one read per claim, in name order. Invalid claims
// are set aside by readClaim, waiting ones stay, and only ready ones are returned.
std::vector<ClaimCandidate> claimCandidates(const DirectoryHandle& folder,
                                            const std::function<bool(std::string_view)>& normalCandidate,
                                            const SynchronizeClaim& synchronizeClaim, double now) {
    const std::vector<std::string> listing = sortedFolderNames(folder);
    std::vector<std::string> claims;
    for (const std::string& name : listing) {
        if (isClaimName(name)) claims.push_back(name);
    }
    for (const std::string& name : listing) {
        if (!normalCandidate(name)) continue;
        if (auto moved = moveToUniqueName(folder.descriptor(), name, kClaimPrefix)) claims.push_back(std::move(*moved));
    }
    std::sort(claims.begin(), claims.end());
    claims.erase(std::unique(claims.begin(), claims.end()), claims.end());
    std::vector<ClaimCandidate> ready;
    for (const std::string& name : claims) {
        ClaimReadResult read = readClaim(name, folder, std::nullopt, true, synchronizeClaim, now);
        if (read.kind == ClaimReadResult::Kind::ready) ready.push_back(std::move(*read.candidate));
    }
    return ready;
}

std::shared_ptr<Delivery> consume(const fs::path& handoffURL) { return consume(handoffURL, ConsumeEnvironment{}); }

std::shared_ptr<Delivery> consume(const fs::path& handoffURL, const ConsumeEnvironment& environment) {
    std::optional<DirectoryHandle> support =
        openPrivateDirectory(handoffURL.parent_path(), ClaimLocation::support, kSupportOrderPrefix);
    if (!support) return nullptr;
    std::optional<DirectoryHandle> inbox =
        openPrivateDirectory(inboxURL(handoffURL), ClaimLocation::inbox, kInboxOrderPrefix);
    if (!inbox) return nullptr;
    OwnedDescriptor drainLock = acquireDrainLock(support->descriptor());
    if (!drainLock.valid()) return nullptr;

    // A null clock falls back to the real one; this single `now` stamps everything the run sets
    // aside.
    const double now = environment.now ? environment.now() : currentReferenceDate();
    auto report = [&](const BacklogDiagnostics& d) {
        if (environment.report) environment.report(d);
    };
    report(backlogDiagnostics(*support, *inbox, now));
    const SynchronizeFolder& sync = environment.synchronizeFolder;
    // Reaping must come first: an acknowledged journal's leftover claims still have claim names,
    // and would otherwise be read below as new claims and delivered a second time.
    if (!reapAcknowledgedJournals(*support, *inbox, now, sync)) return nullptr;

    struct stat journalEntry {};
    if (::fstatat(support->descriptor(), kJournalName.data(), &journalEntry, AT_SYMLINK_NOFOLLOW) == 0) {
        Recovery recovery = recoverDelivery(*support, *inbox, drainLock, environment, now);
        if (recovery.delivery) return recovery.delivery;
        if (!recovery.lasting) return nullptr;
        // Left in place this journal would stop every later run; its claims are read
        // again below like any claim left behind.
        const OwnedDescriptor* locked = recovery.opened ? &recovery.opened->descriptor : nullptr;
        if (!setAsideJournal(kJournalName, *support, *inbox, locked, {}, now, sync)) return nullptr;
    }

    const FileAvailabilityFunction availability =
        environment.availabilitySnapshot ? environment.availabilitySnapshot() : productionFileAvailabilitySnapshot();
    const std::optional<BacklogMaintenanceResult> maintenance =
        runBacklogMaintenance(*support, *inbox, now, availability, sync);
    if (!maintenance) return nullptr;
    // The line is logged again only when something was removed, so the counts describe the cleaned
    // folders.
    if (*maintenance != BacklogMaintenanceResult::none()) report(backlogDiagnostics(*support, *inbox, now));

    const std::string legacyName = handoffURL.filename().string();
    std::vector<ClaimCandidate> candidates = claimCandidates(
        *support, [&](std::string_view name) { return name == legacyName; }, environment.synchronizeClaim, now);
    std::vector<ClaimCandidate> inboxCandidates = claimCandidates(
        *inbox,
        [](std::string_view name) {
            // The prefix and the extension must not overlap. With the 8-character "request-",
            // "request-.json" (13 characters) passes and "request.json" (12) fails.
            return name.size() >= kInboxRequestPrefix.size() + 5 &&
                   name.substr(0, kInboxRequestPrefix.size()) == kInboxRequestPrefix &&
                   name.substr(name.size() - 5) == ".json";
        },
        environment.synchronizeClaim, now);
    for (ClaimCandidate& candidate : inboxCandidates) candidates.push_back(std::move(candidate));

    // Both folders are flushed even when the first flush fails. The renames to claim names must be
    // durable before a journal names them, so nothing is published unless both flushes succeed.
    const bool supportSynced = sync(support->descriptor());
    const bool inboxSynced = sync(inbox->descriptor());
    if (!supportSynced || !inboxSynced || candidates.empty()) return nullptr;

    DeliveryJournal journal;
    journal.version = 1;
    for (const ClaimCandidate& candidate : candidates) journal.claims.push_back(candidate.reference);
    if (!publishJournal(journal, support->descriptor())) return nullptr;
    // The delivery is built from the journal just written, so it holds exactly what a later
    // recovery would.
    return recoverDelivery(*support, *inbox, drainLock, environment, now).delivery;
}

} // namespace vesk::StudioHandoff
