/*
 * Holds the files of one delivery until it is acknowledged: FolderDeliveryResources owns both
 * folders, the drain lock and the locked journal, and Delivery lets acknowledge succeed once.
 * Acknowledging renames the journal to an acknowledged name and flushes the support folder, which
 * makes the delivery final. Removing the claims and that journal afterwards is best effort, and
 * the backlog's reaping finishes what remains. Closing, on acknowledgement or destruction,
 * releases the journal and then the drain lock.
 */
#include "Engine/Handoff/Delivery.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::StudioHandoff {

// EINVAL counts as flushed: fsync reports it for a descriptor that does not support
// synchronization.
bool synchronizeFolderWithFsync(int descriptor) { return ::fsync(descriptor) == 0 || errno == EINVAL; }

namespace {

class FolderDeliveryResources final : public DeliveryResources {
public:
    FolderDeliveryResources(DirectoryHandle support, DirectoryHandle inbox, OwnedDescriptor drainLock,
                            OwnedDescriptor journalDescriptor, DeliveryJournal journal, SynchronizeFolder sync)
        : support_(std::move(support)), inbox_(std::move(inbox)), drainLock_(std::move(drainLock)),
          journalDescriptor_(std::move(journalDescriptor)), journal_(std::move(journal)),
          synchronizeFolder_(sync ? std::move(sync) : SynchronizeFolder(synchronizeFolderWithFsync)) {}
    ~FolderDeliveryResources() override { closeAll(); }

    bool acknowledge() override;
    void closeAll() override;

private:
    bool sync(const DirectoryHandle& folder) const { return synchronizeFolder_(folder.descriptor()); }
    bool removeClaims() const;

    DirectoryHandle support_;
    DirectoryHandle inbox_;
    OwnedDescriptor drainLock_;
    OwnedDescriptor journalDescriptor_;
    const DeliveryJournal journal_;
    const SynchronizeFolder synchronizeFolder_;

    std::mutex mutex_;
    // Set once the journal has been renamed; a later call checks and flushes this name instead of
    // renaming again.
    std::optional<std::string> acknowledgedName_;
    bool isClosed_ = false;
};

bool FolderDeliveryResources::acknowledge() {
    std::optional<std::string> acknowledged;
    {
        std::lock_guard lock(mutex_);
        if (isClosed_) return false;
        acknowledged = acknowledgedName_;
    }
    const int folder = support_.descriptor();
    const int journal = journalDescriptor_.get();
    if (!acknowledged) {
        // Renames only while the locked journal is still the entry named ".delivery.json", and
        // never over an existing name.
        if (!openedLeafMatches(journal, kJournalName, folder)) return false;
        const std::string name = std::string(kAcknowledgedPrefix) + makeUuidString() + ".json";
        if (!files::renameNoReplaceAt(folder, std::string(kJournalName), folder, name)) return false;
        std::lock_guard lock(mutex_);
        acknowledgedName_ = name;
        acknowledged = name;
    } else if (!openedLeafMatches(journal, *acknowledged, folder)) {
        return false;
    }
    // The recorded name stays when this fails: the next call flushes again and goes on.
    if (!sync(support_)) return false;

    // From here the request can never be delivered again; what cannot be cleaned safely
    // now is left to the backlog's reaping.
    for (const ClaimReference& claim : journal_.claims) {
        // A journal that names a file which is not a claim is left whole for reaping, so only
        // claim files are ever unlinked here.
        if (!isClaimName(claim.name)) return true;
    }
    if (!removeClaims()) return true;
    const bool supportSynced = sync(support_);
    const bool inboxSynced = sync(inbox_);
    // The acknowledged journal is unlinked only after both folders are flushed, so it cannot
    // vanish while a claim removal could still be lost in a crash. The result of the last flush is
    // ignored because the delivery is already final.
    if (supportSynced && inboxSynced && openedLeafMatches(journal, *acknowledged, folder) &&
        ::unlinkat(folder, acknowledged->c_str(), 0) == 0)
        (void)sync(support_);
    return true;
}

// Stops at the first claim that is not the recorded own regular file or cannot be locked without
// waiting, leaving it and every later claim for reaping. A claim that is already gone is skipped.
bool FolderDeliveryResources::removeClaims() const {
    const uid_t euid = ::geteuid();
    for (const ClaimReference& claim : journal_.claims) {
        const int folder = claim.location == ClaimLocation::inbox ? inbox_.descriptor() : support_.descriptor();
        struct stat named {};
        if (::fstatat(folder, claim.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (!backlogArtifactSafetyMatches(std::uint16_t(named.st_mode), named.st_uid, euid) ||
            std::uint64_t(named.st_dev) != claim.device || std::uint64_t(named.st_ino) != claim.inode)
            return false;
        OwnedDescriptor file = openExistingFile(folder, claim.name);
        if (!file.valid()) return false;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
        // Checked again after locking, so the entry unlinked is the locked file and not a
        // replacement.
        if (!openedLeafMatches(file.get(), claim.name, folder)) return false;
        if (::unlinkat(folder, claim.name.c_str(), 0) != 0) return false;
    }
    return true;
}

// Runs only once. The journal is released while the drain lock is still held, so no other run,
// which must take that lock first, can reach the journal in between.
void FolderDeliveryResources::closeAll() {
    {
        std::lock_guard lock(mutex_);
        if (isClosed_) return;
        isClosed_ = true;
    }
    journalDescriptor_.reset();
    drainLock_.reset();
    inbox_ = {};
    support_ = {};
}

} // namespace

std::unique_ptr<DeliveryResources> makeDeliveryResources(DirectoryHandle support, DirectoryHandle inbox,
                                                         OwnedDescriptor drainLock, OwnedDescriptor journalDescriptor,
                                                         DeliveryJournal journal, SynchronizeFolder synchronizeFolder) {
    return std::make_unique<FolderDeliveryResources>(std::move(support), std::move(inbox), std::move(drainLock),
                                                     std::move(journalDescriptor), std::move(journal),
                                                     std::move(synchronizeFolder));
}

Delivery::Delivery(Request request, std::unique_ptr<DeliveryResources> resources)
    : request_(std::move(request)), resources_(std::move(resources)) {}

Delivery::~Delivery() {
    std::unique_ptr<DeliveryResources> resources;
    {
        std::lock_guard lock(mutex_);
        resources = std::move(resources_);
    }
    if (resources) resources->closeAll();
}

// The mutex is held for the whole attempt, so concurrent calls acknowledge at most once. On
// failure the resources are kept for a retry; on success they are closed at once, which frees the
// drain lock.
bool Delivery::acknowledge() {
    std::lock_guard lock(mutex_);
    if (didAcknowledge_) return true;
    if (!resources_) return false;
    if (!resources_->acknowledge()) return false;
    didAcknowledge_ = true;
    std::unique_ptr<DeliveryResources> resources = std::move(resources_);
    resources->closeAll();
    return true;
}

bool Delivery::didAcknowledge() const {
    std::lock_guard lock(mutex_);
    return didAcknowledge_;
}

} // namespace vesk::StudioHandoff
