#include "Engine/Handoff/ClaimReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Log/Log.h"

namespace vesk::StudioHandoff {

namespace {

const log::Logger& claimLogger() {
    static const log::Logger& logger = log::named("StudioHandoffBacklog");
    return logger;
}

// Whether a photo is there: links are followed, and a folder counts. (A path with a NUL
// byte never gets here: such a request is refused whole.)
bool fileExists(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

bool synchronizeClaimWithFsync(int descriptor) { return ::fsync(descriptor) == 0; }

ClaimReadResult readClaim(std::string_view name, const DirectoryHandle& folder,
                          const std::optional<ClaimReference>& expected, bool quarantineInvalid,
                          const SynchronizeClaim& synchronizeClaim, double now) {
    if (!isClaimName(name)) return ClaimReadResult::invalid();
    const int directory = folder.descriptor();
    const std::string leaf(name);
    // The outcome of the move only shapes the log line: a claim left in place is met and
    // rejected again by a later pass. `checked`: the claim's descriptor once it is known
    // to be the named regular file of the user, which is stamped as it is set aside.
    OwnedDescriptor claim;
    auto rejected = [&](std::string_view reason, bool checked = false) {
        if (quarantineInvalid) {
            const auto target =
                setAsideUnderUniqueName(directory, leaf, kRejectedPrefix, checked ? claim.get() : -1, now);
            // The request leaves the protocol here, and in 30 days the folder: say why, or
            // it would only ever show as one more count in the backlog line.
            const std::string where = fmt::format("request {} in the {} folder", escapedText(leaf),
                                                  folder.location == ClaimLocation::inbox ? "inbox" : "support");
            if (target)
                claimLogger().warning(fmt::format("Studio handoff set aside {} as {}: {}", where, *target, reason));
            else
                claimLogger().warning(fmt::format("Studio handoff could not set aside {}: {}", where, reason));
        }
        claim.reset();
        return ClaimReadResult::invalid();
    };

    struct stat named {};
    if (::fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return ClaimReadResult::unavailable(errno == ENOENT ? ClaimReadResult::Wait::claimGone
                                                            : ClaimReadResult::Wait::transient);
    if (!isOwnRegularFile(named)) return rejected("it is not a regular file of this user");
    if (expected && (expected->location != folder.location || expected->name != leaf ||
                     expected->device != std::uint64_t(named.st_dev) || expected->inode != std::uint64_t(named.st_ino)))
        return ClaimReadResult::invalid();

    claim = openExistingFile(directory, leaf, O_RDWR);
    if (!claim.valid()) return ClaimReadResult::unavailable();
    if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) return ClaimReadResult::unavailable();

    struct stat opened {};
    if (::fstat(claim.get(), &opened) != 0 || !isOwnRegularFile(opened) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || !setModeWhenDifferent(claim.get(), opened.st_mode, 0600))
        return rejected("it changed while it was opened, or its mode could not be set");

    ReadResult read = readData(claim.get(), kMaximumRequestBytes);
    if (read.kind == ReadResult::Kind::readFailed) return ClaimReadResult::unavailable();
    if (read.kind == ReadResult::Kind::tooLarge)
        return rejected(fmt::format("it is larger than {} bytes", kMaximumRequestBytes), true);
    auto wire = decodeWireRequest(read.bytes);
    read.bytes = {};
    if (!wire) {
        const DecodingError& error = wire.error();
        return rejected(error.codingPath.empty() ? "it is not a request: " + error.description
                                                 : fmt::format("it is not a request: \"{}\": {}",
                                                               escapedText(error.codingPath), error.description),
                        true);
    }
    if (auto unusable = unusableFilesReason(*wire)) return rejected(*unusable, true);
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
