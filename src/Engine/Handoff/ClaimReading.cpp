#include "Engine/Handoff/ClaimReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"

namespace vesk::StudioHandoff {

namespace {

bool isOwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && ownershipMatches(st.st_uid, ::geteuid()); }

// Whether a photo is there: links are followed, and a folder counts. A path with a NUL
// byte cannot name anything.
bool fileExists(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

double referenceDate(const struct timespec& time) {
    return double(time.tv_sec) + double(time.tv_nsec) / 1'000'000'000.0 - kReferenceDateFrom1970;
}

} // namespace

bool synchronizeClaimWithFsync(int descriptor) { return ::fsync(descriptor) == 0; }

ClaimReadResult readClaim(std::string_view name, const DirectoryHandle& folder,
                          const std::optional<ClaimReference>& expected, bool quarantineInvalid,
                          const SynchronizeClaim& synchronizeClaim, double now) {
    if (!isClaimName(name)) return ClaimReadResult::invalid();
    const int directory = folder.descriptor();
    const std::string leaf(name);
    // The outcome of the move is not looked at: a claim left in place is met and
    // rejected again by a later pass. `checked`: the claim's descriptor once it is known
    // to be the named regular file of the user, which is stamped as it is set aside.
    OwnedDescriptor claim;
    auto rejected = [&](bool checked = false) {
        if (quarantineInvalid) setAsideUnderUniqueName(directory, leaf, kRejectedPrefix, checked ? claim.get() : -1, now);
        claim.reset();
        return ClaimReadResult::invalid();
    };

    struct stat named {};
    if (::fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return ClaimReadResult::unavailable(errno == ENOENT ? ClaimReadResult::Wait::claimGone
                                                            : ClaimReadResult::Wait::transient);
    if (!isOwnRegularFile(named)) return rejected();
    if (expected && (expected->location != folder.location || expected->name != leaf ||
                     expected->device != std::uint64_t(named.st_dev) || expected->inode != std::uint64_t(named.st_ino)))
        return ClaimReadResult::invalid();

    claim = openExistingFile(directory, leaf, O_RDWR);
    if (!claim.valid()) return ClaimReadResult::unavailable();
    if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) return ClaimReadResult::unavailable();

    struct stat opened {};
    if (::fstat(claim.get(), &opened) != 0 || !isOwnRegularFile(opened) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || !setModeWhenDifferent(claim.get(), opened.st_mode, 0600))
        return rejected();

    ReadResult read = readData(claim.get(), kMaximumRequestBytes);
    if (read.kind == ReadResult::Kind::readFailed) return ClaimReadResult::unavailable();
    if (read.kind == ReadResult::Kind::tooLarge) return rejected(true);
    auto wire = decodeWireRequest(read.bytes);
    read.bytes = {};
    if (!wire || !hasUsableFiles(*wire)) return rejected(true);
    PendingRequest request;
    request.files = standardizedUniqueFiles(wire->files);
    for (const fs::path& file : request.files) {
        if (!fileExists(file)) return ClaimReadResult::unavailable(ClaimReadResult::Wait::photoMissing);
    }
    // Only a claim that can be delivered needs to be durable: flushing one that waits
    // for its photos would cost every run a flush per waiting claim.
    if (!synchronizeClaim || !synchronizeClaim(claim.get())) return ClaimReadResult::unavailable();
    // A selection is kept only when it is one of the photos; a relative one never is.
    if (wire->select && !wire->select->empty() && wire->select->front() == '/') {
        const fs::path select = standardizedPath(*wire->select);
        for (const fs::path& file : request.files) {
            if (file.native() == select.native()) {
                request.select = select;
                break;
            }
        }
    }
    request.requestID = wire->requestID;
    request.createdAt = wire->createdAt ? *wire->createdAt : referenceDate(opened.st_mtim);
    request.sequence = wire->sequence.value_or(0);
    request.stableKey = folder.orderPrefix + "/" + leaf;

    ClaimReference reference{folder.location, leaf, std::uint64_t(opened.st_dev), std::uint64_t(opened.st_ino)};
    return ClaimReadResult::ready({std::move(request), std::move(reference)});
}

} // namespace vesk::StudioHandoff
