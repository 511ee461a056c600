/*
 * Takes the models folder's transaction lock in the constructor and gives it up in release or the
 * destructor. The constructor opens or creates the lock file, checks that it is a single-link
 * regular file of the effective user, forces mode 0600 and confirms the path still names the
 * opened file. It then takes flock, blocking or polling, and checks the path once more. Each
 * failure closes the descriptor before it throws, so a constructor that throws holds neither the
 * descriptor nor the lock.
 */
#include "Engine/Models/TransactionLock.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/FileSystemItem.h"
#include "Engine/Models/ModelStoreError.h"

namespace vesk::models {

namespace {

// Each sleep is the smaller of this and the time left, so the last non-blocking try falls at the
// deadline.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Setting -1 makes a repeated call a no-op, which lets the catch blocks below close again after an
// inner close.
void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void unlockAndClose(int& fd) {
    if (fd >= 0) ::flock(fd, LOCK_UN);
    closeDescriptor(fd);
}

// Compares the path's current device and inode with the fstat of the open descriptor; a missing
// item or one that is not a regular file also counts as changed.
bool sameLockFile(const std::optional<FileSystemRecord>& found, const FileSystemRecord& opened) {
    return found && found->identity.kind == FileSystemItemKind::regularFile &&
           found->identity.device == opened.identity.device && found->identity.inode == opened.identity.inode;
}

} // namespace

OptionalModelTransactionLock::OptionalModelTransactionLock(const std::string& directory, std::optional<Deadline> deadline) {
    const std::string path = detail::joinPath(directory, kTransactionLockFileName);
    // An empty folder is reported as EINVAL before anything is opened.
    if (directory.empty()) {
        errno = EINVAL;
        throw posixError("open transaction lock", path);
    }
    // O_NOFOLLOW fails on a symbolic link as the last component, and O_CREAT makes a missing file
    // with mode 0600.
    descriptor_ = detail::openRetrying(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor_ < 0) throw posixError("open transaction lock", path);

    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        const PosixError error = posixError("fstat transaction lock", path);
        closeDescriptor(descriptor_);
        throw OptionalModelStoreError::transactionFailed(error.description());
    }
    const FileSystemRecord opened = FileSystemRecord::fromStat(status);
    if (opened.identity.kind != FileSystemItemKind::regularFile || status.st_uid != ::geteuid() || status.st_nlink != 1) {
        closeDescriptor(descriptor_);
        throw OptionalModelStoreError::unsafeItem(path, "a single-link transaction-lock file owned by the current user");
    }
    // An existing file with wider bits is narrowed to 0600 here.
    if (detail::injectedFailure("fchmod", path) != 0 || ::fchmod(descriptor_, 0600) != 0) {
        const PosixError error = posixError("secure transaction lock", path);
        closeDescriptor(descriptor_);
        throw OptionalModelStoreError::transactionFailed(error.description());
    }
    try {
        if (!sameLockFile(FileSystemItem::record(path), opened)) {
            closeDescriptor(descriptor_);
            throw OptionalModelStoreError::transactionFailed("the transaction-lock path changed while it was opened");
        }
    } catch (...) {
        closeDescriptor(descriptor_);
        throw;
    }

    for (;;) {
        // With a deadline, each try is non-blocking and the loop polls; without one, flock blocks
        // until the lock is free.
        const int operation = deadline ? LOCK_EX | LOCK_NB : LOCK_EX;
        int result = detail::injectedFailure("flock", path) != 0 ? -1 : ::flock(descriptor_, operation);
        if (result == 0) break;
        const int error = errno;
        if (error == EINTR) continue; // a signal never ends the wait
        if (deadline && error == EWOULDBLOCK) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) {
                closeDescriptor(descriptor_);
                throw OptionalModelStoreError::transactionFailed(kLockDeadlineText);
            }
            // With 50 ms left, the loop sleeps 20, 20 and then 10 ms before the final try.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, *deadline - now));
            continue;
        }
        const PosixError failure(error, "lock transaction store", path);
        closeDescriptor(descriptor_);
        throw OptionalModelStoreError::transactionFailed(failure.description());
    }

    // The file may have been replaced while the lock was awaited. flock on a different inode would
    // not exclude a process that opens the file now at the path.
    try {
        if (!sameLockFile(FileSystemItem::record(path), opened)) {
            unlockAndClose(descriptor_);
            throw OptionalModelStoreError::transactionFailed(
                "the transaction-lock path changed while waiting for ownership");
        }
    } catch (...) {
        unlockAndClose(descriptor_);
        throw;
    }
}

OptionalModelTransactionLock::~OptionalModelTransactionLock() { release(); }

void OptionalModelTransactionLock::release() { unlockAndClose(descriptor_); }

} // namespace vesk::models
