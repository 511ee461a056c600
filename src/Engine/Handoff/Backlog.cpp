/*
 * Maintains the studio handoff backlog in two private folders, support and inbox. It scans them
 * for claim, rejected and acknowledged files, and reaps acknowledged journals together with the
 * claims they list. It deletes rejected files past their lifetime and old claims whose declared
 * files are all missing, then reports counts and ages. Before renaming or unlinking, most steps
 * look the name up without following links, compare device and inode with the opened or recorded
 * file, and take a non-blocking exclusive lock, so a replaced or busy file is skipped. Folder
 * changes are flushed through a SynchronizeFolder callback, fsync by default, before later steps
 * rely on them.
 */
#include "Engine/Handoff/Backlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Platform/Log/Log.h"

namespace vesk::StudioHandoff {

namespace {

// Every managed leaf name ends with this suffix.
constexpr std::string_view kJsonSuffix = ".json";

// Passes the mode cut to 16 bits, the owner and the effective uid to backlogArtifactSafetyMatches.
// This is the ownership and type test a file must pass before it is stamped or removed.
bool isOwnRegular(const struct stat& st) {
    return backlogArtifactSafetyMatches(std::uint16_t(st.st_mode), st.st_uid, ::geteuid());
}

// The name must start with the prefix and end in ".json", with room for both, and hold no slash or
// NUL. With a six-character prefix, the shortest match is eleven characters long.
bool hasPattern(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() + kJsonSuffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - kJsonSuffix.size()) == kJsonSuffix && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Whole days of an age, as the log shows them: -1 for none, a negative age as 0.
long long wholeDays(const std::optional<double>& age) {
    // For example, 172,800 seconds gives 2, 86,399 gives 0 and -5 gives 0. A NaN age also ends as
    // 0, because std::max keeps 0.0 when the comparison fails.
    if (!age) return -1;
    const double days = std::trunc(std::max(0.0, *age) / 86'400.0);
    // An infinite or huge day count saturates here instead of overflowing the cast.
    if (!(days < 9.2e18)) return std::numeric_limits<long long>::max();
    return static_cast<long long>(days);
}

const log::Logger& backlogLogger() {
    // The function-local static looks the logger up once, on first use.
    static const log::Logger& logger = log::named("StudioHandoffBacklog");
    return logger;
}

std::string_view placeName(const DirectoryHandle& folder) {
    return folder.location == ClaimLocation::inbox ? "inbox" : "support";
}

const DirectoryHandle& folderOf(const ClaimReference& claim, const DirectoryHandle& support,
                                const DirectoryHandle& inbox) {
    return claim.location == ClaimLocation::inbox ? inbox : support;
}

// done means the claim is removed or already gone, and transient means a retry may succeed.
// lasting means the name now holds another or unsafe file, so the journal can no longer be
// trusted.
enum class Step { done, transient, lasting };

// Removes one claim a journal lists, when it is still the file the journal recorded.
Step removeListedClaim(const ClaimReference& claim, int folder) {
    struct stat named {};
    // A claim that is already gone counts as removed. Any other lookup error is left for a later
    // pass.
    if (::fstatat(folder, claim.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Step::done : Step::transient;
    // Another owner, another type or another inode means the journal's record no longer describes
    // this name.
    if (!isOwnRegular(named) || std::uint64_t(named.st_dev) != claim.device ||
        std::uint64_t(named.st_ino) != claim.inode)
        return Step::lasting;
    OwnedDescriptor file = openExistingFile(folder, claim.name);
    // A claim locked by someone else, or a name that moved between the lookup and the open, is
    // retried later rather than treated as lasting.
    if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
        !openedLeafMatches(file.get(), claim.name, folder))
        return Step::transient;
    return ::unlinkat(folder, claim.name.c_str(), 0) == 0 ? Step::done : Step::transient;
}

// Moves a listed claim that is still the recorded file to a rejected name, stamped with
// `now`. A claim that is gone or is now another file is left alone.
bool rejectListedClaim(const ClaimReference& claim, int folder, double now) {
    struct stat named {};
    // Nothing to move when the claim is already gone. Other lookup errors fail the set-aside.
    if (::fstatat(folder, claim.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A file that is not the recorded one counts as success, so the journal can still be set
    // aside.
    if (!isOwnRegular(named) || std::uint64_t(named.st_dev) != claim.device ||
        std::uint64_t(named.st_ino) != claim.inode)
        return true;
    OwnedDescriptor file = openExistingFile(folder, claim.name);
    if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
        !openedLeafMatches(file.get(), claim.name, folder))
        return false;
    // The rejected name is stamped through the held descriptor. Success means a new name was
    // produced.
    return setAsideUnderUniqueName(folder, claim.name, kRejectedPrefix, file.get(), now).has_value();
}

} // namespace

double currentReferenceDate() {
    // The result of clock_gettime is not checked. The timespec starts zeroed.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return referenceDate(now);
}

// Returns false on the first failure, which leaves the journal under its own name for a later
// attempt.
bool setAsideJournal(std::string_view name, const DirectoryHandle& support, const DirectoryHandle& inbox,
                     const OwnedDescriptor* locked, const std::vector<ClaimReference>& claims, double now,
                     const SynchronizeFolder& synchronizeFolder) {
    const int folder = support.descriptor();
    const std::string leaf(name);
    // The claims first: were the journal set aside alone, a crash could leave claims of
    // a delivered request that look like ones still waiting.
    int renamed = 0;
    for (const ClaimReference& claim : claims) {
        // Listed names not shaped like claims are skipped, so a journal cannot steer renames onto
        // other files.
        if (!isClaimName(claim.name)) continue;
        const int claimFolder = folderOf(claim, support, inbox).descriptor();
        struct stat before {};
        const bool existed = ::fstatat(claimFolder, claim.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (!rejectListedClaim(claim, claimFolder, now)) return false;
        struct stat after {};
        // A claim is counted only if it existed before and its name is gone afterwards. Claims
        // that were already missing, or were left alone, trigger no sync.
        if (existed && ::fstatat(claimFolder, claim.name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) ++renamed;
    }
    if (renamed > 0) {
        // Both folders are synced even when the first sync fails, and the journal moves only after
        // the rejected claims are durable.
        const bool supportSynced = synchronizeFolder(support.descriptor());
        const bool inboxSynced = synchronizeFolder(inbox.descriptor());
        if (!supportSynced || !inboxSynced) return false;
    }
    OwnedDescriptor ownLock;
    int stamped = -1; // a directory or a link is moved as it is (the scan never prunes it)
    if (locked) {
        stamped = locked->get();
        // The caller already holds the journal open and locked. This checks that the name still
        // leads to that descriptor.
        if (!openedLeafMatches(locked->get(), leaf, folder)) return false;
    } else {
        struct stat named {};
        if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
        // A directory or link keeps stamped at -1 and is moved without opening it.
        if (S_ISREG(named.st_mode)) {
            // A regular file is set aside only while nobody else holds it.
            ownLock = openExistingFile(folder, leaf);
            if (!ownLock.valid() || ::flock(ownLock.get(), LOCK_EX | LOCK_NB) != 0) return false;
            struct stat opened {};
            // This catches a swap between the lookup and the open.
            if (::fstat(ownLock.get(), &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
                return false;
            // A locked regular file owned by someone else is still moved, but unstamped.
            if (isOwnRegular(opened)) stamped = ownLock.get();
        }
    }
    const std::optional<std::string> target = setAsideUnderUniqueName(folder, leaf, kRejectedJournalPrefix, stamped, now);
    if (!target) return false;
    // The journal leaves the protocol here, and in 30 days the folder: say so, or a
    // damaged journal would only ever show as one more count in the backlog line.
    backlogLogger().warning(fmt::format("Studio handoff set aside journal {} as {} with {} of its claims", leaf,
                                        *target, renamed));
    // The final folder sync decides the result, because the rename only counts once it is durable.
    return synchronizeFolder(folder);
}

std::vector<std::string> sortedFolderNames(const DirectoryHandle& folder) {
    std::vector<std::string> names;
    // Opening "." gives a separate descriptor that fdopendir takes over and closedir closes, so
    // the folder handle stays open. A failure returns an empty list, the same as an empty folder.
    const int listing = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorting fixes the order of every pass over the folder.
    std::sort(names.begin(), names.end());
    return names;
}

// Claims and rejected files are recognised in both folders, acknowledged journals only in support.
// The first matching prefix decides the kind.
std::optional<BacklogArtifactKind> backlogArtifactKind(std::string_view name, ClaimLocation location) {
    if (hasPattern(name, kClaimPrefix)) return BacklogArtifactKind::claim;
    if (hasPattern(name, kRejectedPrefix)) return BacklogArtifactKind::rejected;
    if (location == ClaimLocation::support && hasPattern(name, kAcknowledgedPrefix))
        return BacklogArtifactKind::acknowledged;
    return std::nullopt;
}

BacklogArtifactScan scanBacklogArtifacts(const DirectoryHandle& support, const DirectoryHandle& inbox) {
    BacklogArtifactScan scan;
    const uid_t euid = ::geteuid();
    for (const DirectoryHandle* handle : {&support, &inbox}) {
        const int folder = handle->descriptor();
        for (const std::string& name : sortedFolderNames(*handle)) {
            const auto kind = backlogArtifactKind(name, handle->location);
            if (!kind) continue;
            struct stat named {};
            if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
                // A name that vanished since the listing is not counted, but any other lookup
                // failure is counted as unsafe.
                if (errno != ENOENT) ++scan.unsafeCount;
                continue;
            }
            if (!backlogArtifactSafetyMatches(std::uint16_t(named.st_mode), named.st_uid, euid)) {
                ++scan.unsafeCount;
                continue;
            }
            OwnedDescriptor file = openExistingFile(folder, name);
            struct stat opened {};
            // The opened file must be owned, regular and the same inode as the name, and the name
            // must still lead to it.
            if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !isOwnRegular(opened) ||
                opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
                !openedLeafMatches(file.get(), name, folder)) {
                ++scan.unsafeCount;
                continue;
            }
            // The age source is the opened file's modification time.
            scan.artifacts.push_back({*kind, *handle, name, std::uint64_t(opened.st_dev), std::uint64_t(opened.st_ino),
                                      referenceDate(opened.st_mtim)});
        }
    }
    return scan;
}

bool reapAcknowledgedJournals(const DirectoryHandle& support, const DirectoryHandle& inbox, double now,
                              const SynchronizeFolder& synchronizeFolder) {
    // An empty callback falls back to fsync.
    const SynchronizeFolder sync =
        synchronizeFolder ? synchronizeFolder : SynchronizeFolder(synchronizeFolderWithFsync);
    const int folder = support.descriptor();
    for (const std::string& name : sortedFolderNames(support)) {
        if (!hasPattern(name, kAcknowledgedPrefix)) continue;
        JournalOpenFailure failure{};
        std::optional<OpenedJournal> opened = openJournal(name, folder, failure);
        if (!opened) {
            // A missing journal is skipped and a transient error ends the whole pass. Any other
            // failure means an unreadable journal, which is set aside without claims.
            if (failure == JournalOpenFailure::missing) continue;
            if (failure == JournalOpenFailure::transient) return false;
            if (!setAsideJournal(name, support, inbox, nullptr, {}, now, sync)) return false;
            continue;
        }
        const DeliveryJournal& journal = opened->journal;
        if (!isJournalUsable(journal)) {
            if (!setAsideJournal(name, support, inbox, &opened->descriptor, journal.claims, now, sync)) return false;
            continue;
        }
        bool lasting = false;
        // Claims are removed in listed order. Claims removed before a lasting one stay removed,
        // and the journal is then set aside with its full list.
        for (const ClaimReference& claim : journal.claims) {
            const Step step = removeListedClaim(claim, folderOf(claim, support, inbox).descriptor());
            if (step == Step::transient) return false;
            if (step == Step::lasting) {
                lasting = true;
                break;
            }
        }
        if (lasting) {
            if (!setAsideJournal(name, support, inbox, &opened->descriptor, journal.claims, now, sync)) return false;
            continue;
        }
        // The claim removals must be durable before the journal, their only record, is unlinked.
        const bool supportSynced = sync(support.descriptor());
        const bool inboxSynced = sync(inbox.descriptor());
        if (!supportSynced || !inboxSynced) return false;
        if (!openedLeafMatches(opened->descriptor.get(), name, folder)) return false;
        if (::unlinkat(folder, name.c_str(), 0) != 0) return false;
        (void)sync(support.descriptor());
    }
    return true;
}

bool removeClearlyObsoleteClaim(const BacklogArtifact& artifact, double now,
                                const FileAvailabilityFunction& availability) {
    // Only claims are handled, and without an availability check nothing is removed.
    if (artifact.kind != BacklogArtifactKind::claim || !availability) return false;
    std::optional<OpenedBacklogArtifact> opened = openLockedBacklogArtifact(artifact);
    if (!opened) return false;
    // The age comes from the locked file, not from the scan. A NaN age fails the test below.
    const double age = now - referenceDate(opened->status.st_mtim);
    if (!(age >= backlogRetentionPolicy.clearlyObsoleteClaimLifetime)) return false;
    ReadResult read = readData(opened->descriptor.get(), kMaximumRequestBytes);
    if (read.kind != ReadResult::Kind::data) return false;
    auto wire = decodeWireRequest(read.bytes);
    // The raw request bytes are dropped once decoded.
    read.bytes = {};
    if (!wire) return false;
    std::vector<fs::path> urls;
    std::unordered_set<std::string> seen;
    for (const std::string& path : wire->files) {
        // A single path that fails the retention check keeps the whole claim.
        if (!isRetentionSafeDeclaredPath(path)) return false;
        std::string standard = standardizedPath(path);
        // Paths are deduplicated after standardising, so two spellings of one file are asked about
        // once.
        if (seen.insert(standard).second) urls.emplace_back(std::move(standard));
    }
    if (urls.empty()) return false;
    // Every file must be reported missing on a mounted volume in both passes. Any other answer
    // keeps the claim.
    for (int pass = 0; pass < 2; ++pass) {
        for (const fs::path& url : urls) {
            if (availability(url) != BacklogFileAvailability::missingOnMountedVolume) return false;
        }
    }
    const int folder = artifact.directory.descriptor();
    if (!openedLeafMatches(opened->descriptor.get(), artifact.name, folder)) return false;
    return ::unlinkat(folder, artifact.name.c_str(), 0) == 0;
}

std::optional<BacklogMaintenanceResult> runBacklogMaintenance(const DirectoryHandle& support,
                                                              const DirectoryHandle& inbox, double now,
                                                              const FileAvailabilityFunction& availability,
                                                              const SynchronizeFolder& synchronizeFolder) {
    const SynchronizeFolder sync =
        synchronizeFolder ? synchronizeFolder : SynchronizeFolder(synchronizeFolderWithFsync);
    // Each artifact found by the scan is handled on its own, and a failure on one only skips it.
    const BacklogArtifactScan scan = scanBacklogArtifacts(support, inbox);
    BacklogMaintenanceResult result;
    bool supportChanged = false, inboxChanged = false;
    // Each removal is said in the log: the file is gone for good.
    auto noteRemoved = [&](const BacklogArtifact& artifact, double age) {
        (artifact.directory.location == ClaimLocation::inbox ? inboxChanged : supportChanged) = true;
        backlogLogger().info(fmt::format("Studio handoff removed {} from the {} folder ageDays={}", artifact.name,
                                         placeName(artifact.directory), wholeDays(age)));
    };
    for (const BacklogArtifact& artifact : scan.artifacts) {
        switch (artifact.kind) {
        case BacklogArtifactKind::claim:
            if (removeClearlyObsoleteClaim(artifact, now, availability)) {
                ++result.removedClearlyObsoleteClaimCount;
                // The logged age comes from the scan's modification time.
                noteRemoved(artifact, now - artifact.modifiedAt);
            }
            break;
        case BacklogArtifactKind::rejected: {
            std::optional<OpenedBacklogArtifact> opened = openLockedBacklogArtifact(artifact);
            if (!opened) break;
            const double age = now - referenceDate(opened->status.st_mtim);
            // The age comes from the locked descriptor, and a NaN age is never old enough.
            if (!(age >= backlogRetentionPolicy.rejectedArtifactLifetime)) break;
            const int folder = artifact.directory.descriptor();
            struct stat held {
            }, named{};
            // Both the held file and the name must still be owned regular files with the same
            // inode before unlinking.
            if (::fstat(opened->descriptor.get(), &held) != 0 || !isOwnRegular(held) ||
                ::fstatat(folder, artifact.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnRegular(named) ||
                held.st_dev != named.st_dev || held.st_ino != named.st_ino)
                break;
            if (::unlinkat(folder, artifact.name.c_str(), 0) == 0) {
                ++result.removedRejectedArtifactCount;
                noteRemoved(artifact, age);
            }
            break;
        }
        case BacklogArtifactKind::acknowledged:
            // Acknowledged journals are left to reapAcknowledgedJournals.
            break;
        }
    }
    // Only changed folders are synced. A failed sync yields nothing, even though the removals have
    // already happened.
    const bool supportSynced = !supportChanged || sync(support.descriptor());
    const bool inboxSynced = !inboxChanged || sync(inbox.descriptor());
    if (!supportSynced || !inboxSynced) return std::nullopt;
    return result;
}

BacklogDiagnostics backlogDiagnostics(const DirectoryHandle& support, const DirectoryHandle& inbox, double now) {
    const BacklogArtifactScan scan = scanBacklogArtifacts(support, inbox);
    BacklogDiagnostics d;
    d.unsafeArtifactCount = scan.unsafeCount;
    // Keeps the largest age seen, with negative ages raised to 0. For example, ages of 3 and 10
    // days leave 10.
    auto older = [&](std::optional<double>& oldest, const BacklogArtifact& a) {
        const double age = std::max(0.0, now - a.modifiedAt);
        oldest = oldest ? std::max(*oldest, age) : age;
    };
    for (const BacklogArtifact& a : scan.artifacts) {
        switch (a.kind) {
        case BacklogArtifactKind::claim:
            ++d.pendingClaimCount;
            older(d.oldestPendingClaimAge, a);
            break;
        case BacklogArtifactKind::rejected:
            ++d.rejectedArtifactCount;
            older(d.oldestRejectedArtifactAge, a);
            break;
        case BacklogArtifactKind::acknowledged:
            ++d.acknowledgedCleanupCount;
            older(d.oldestAcknowledgedCleanupAge, a);
            break;
        }
    }
    return d;
}

std::optional<BacklogDiagnostics> backlogDiagnostics(const fs::path& handoffURL, double now) {
    // Support is the handoff file's parent folder. If either folder cannot be opened as private,
    // there are no diagnostics.
    auto support = openPrivateDirectory(handoffURL.parent_path(), ClaimLocation::support, kSupportOrderPrefix);
    if (!support) return std::nullopt;
    auto inbox = openPrivateDirectory(inboxURL(handoffURL), ClaimLocation::inbox, kInboxOrderPrefix);
    if (!inbox) return std::nullopt;
    return backlogDiagnostics(*support, *inbox, now);
}

std::optional<std::string> backlogReportLine(const BacklogDiagnostics& d) {
    // Returns nothing when all four counts are zero, so a clean backlog logs no line.
    if (d.pendingClaimCount + d.rejectedArtifactCount + d.acknowledgedCleanupCount + d.unsafeArtifactCount == 0)
        return std::nullopt;
    return fmt::format("Studio handoff backlog pendingClaims={} oldestPendingDays={} rejected={} "
                       "oldestRejectedDays={} acknowledgedCleanup={} oldestAcknowledgedDays={} "
                       "unsafeManagedLeaves={}",
                       d.pendingClaimCount, wholeDays(d.oldestPendingClaimAge), d.rejectedArtifactCount,
                       wholeDays(d.oldestRejectedArtifactAge), d.acknowledgedCleanupCount,
                       wholeDays(d.oldestAcknowledgedCleanupAge), d.unsafeArtifactCount);
}

void reportBacklog(const BacklogDiagnostics& diagnostics) {
    if (auto line = backlogReportLine(diagnostics)) backlogLogger().info(*line);
}

} // namespace vesk::StudioHandoff
