/*
 * Implements the hand-off's file primitives, each relative to an open folder descriptor.
 * publishJournal writes a temporary file, syncs it, renames it to ".delivery.json" without
 * replacing anything, and syncs the folder. openJournal and openLockedBacklogArtifact share one
 * sequence: look at the name without following links, open without blocking, take a non-blocking
 * exclusive flock, then compare the opened file's device and inode with what the name showed.
 * readData and writeAll are the capped, EINTR-retrying I/O loops beneath them, and the unique-name
 * functions rename to fresh UUID names.
 */
#include "Engine/Handoff/HandoffFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffPlaces.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::StudioHandoff {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

// A regular file whose owner passes ownershipMatches against the effective user id; a link, FIFO
// or folder is refused.
bool isOwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && ownershipMatches(st.st_uid, ::geteuid()); }

// The cap is checked twice: against the fstat size before reading, and against the bytes actually
// read. A file that grows after fstat therefore still ends as tooLarge, and a negative size also
// counts as tooLarge.
ReadResult readData(int descriptor, std::uint64_t maximumBytes) {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return {ReadResult::Kind::readFailed, {}};
    if (st.st_size < 0 || std::uint64_t(st.st_size) > maximumBytes) return {ReadResult::Kind::tooLarge, {}};

    // Room for the reported size plus one chunk, so the end of the file is seen without
    // another allocation; the size is only a hint, the cap is judged by what is read.
    ReadResult result{ReadResult::Kind::data, {}};
    std::string& bytes = result.bytes;
    bytes.resize(std::size_t(st.st_size) + kReadChunkBytes);
    std::size_t filled = 0;
    for (;;) {
        // Keeps at least one chunk of room. For example, with a reported size of 100 the buffer
        // starts at 8292 bytes. The first read fills 100, leaving 8192 free, the next read returns
        // 0, and the string is cut to 100.
        if (bytes.size() - filled < kReadChunkBytes) bytes.resize(std::max(bytes.size() * 2, filled + kReadChunkBytes));
        const ssize_t n = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {ReadResult::Kind::readFailed, {}};
        }
        if (n == 0) break;
        if (filled + std::size_t(n) > maximumBytes) return {ReadResult::Kind::tooLarge, {}};
        filled += std::size_t(n);
    }
    bytes.resize(filled);
    return result;
}

bool writeAll(std::string_view bytes, int descriptor) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that accepts nothing fails instead of looping for ever.
        if (n == 0) return false;
        written += std::size_t(n);
    }
    return true;
}

// Nothing is created when encoding fails or the encoded text is over the cap.
bool publishJournal(const DeliveryJournal& journal, int folder, const std::function<int(PublishStep)>& injectFailure) {
    const std::optional<std::string> encoded = encodeJournal(journal);
    if (!encoded || encoded->size() > kMaximumJournalBytes) return false;

    const std::string temporary =
        std::string(kTemporaryJournalPrefix) + makeUuidString() + std::string(kTemporaryJournalSuffix);
    // O_EXCL makes a clashing temporary name fail instead of reusing a file, and O_NOFOLLOW
    // refuses a link under that name.
    OwnedDescriptor file(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return false;

    // Each step first asks injectFailure. A non-zero answer is left in errno and the real call is
    // skipped, and the && chain below stops at the first failing step.
    auto step = [&](PublishStep which, auto&& call) {
        if (injectFailure) {
            if (const int err = injectFailure(which); err != 0) {
                errno = err;
                return false;
            }
        }
        return call();
    };
    // fchmod sets exactly 0600, whatever the umask took from the creation mode. The rename never
    // replaces an existing ".delivery.json", so a journal already waiting makes this return false.
    // A failing folder sync also returns false, although the journal then already bears its name.
    const bool published =
        step(PublishStep::setMode, [&] { return ::fchmod(file.get(), 0600) == 0; }) &&
        step(PublishStep::write, [&] { return writeAll(*encoded, file.get()); }) &&
        step(PublishStep::syncFile, [&] { return ::fsync(file.get()) == 0; }) &&
        step(PublishStep::rename,
             [&] {
                 return files::renameNoReplaceAt(folder, temporary, folder, std::string(kJournalName)).hasValue();
             }) &&
        // A file system that cannot sync folders (EINVAL) has nothing more to make durable.
        step(PublishStep::syncFolder, [&] { return ::fsync(folder) == 0 || errno == EINVAL; });
    // The temporary file is closed on every path before its name is removed.
    file.reset();
    // After a successful rename nothing is left under the temporary name and this finds
    // nothing; after a failure it removes the half-made file.
    ::unlinkat(folder, temporary.c_str(), 0);
    return published;
}

std::optional<OpenedJournal> openJournal(std::string_view name, int folder) {
    JournalOpenFailure failure{};
    return openJournal(name, folder, failure);
}

// failure starts as transient. Every early return not marked otherwise (open, lock, identity, mode
// or read failure) therefore reports something a later try may pass.
std::optional<OpenedJournal> openJournal(std::string_view name, int folder, JournalOpenFailure& failure) {
    const std::string leaf(name);
    failure = JournalOpenFailure::transient;
    struct stat named {};
    // The name is not followed, so a link named like the journal fails the ownership test below
    // and is reported as lasting.
    if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) failure = JournalOpenFailure::missing;
        return std::nullopt;
    }
    if (!isOwnRegularFile(named)) {
        failure = JournalOpenFailure::lasting;
        return std::nullopt;
    }
    OwnedDescriptor file = openExistingFile(folder, leaf);
    if (!file.valid()) return std::nullopt;
    // The non-blocking exclusive lock fails at once when another holder has it, and that is
    // reported as transient.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    struct stat opened {};
    // Checked after the lock: the opened file must be the very one the name showed, device and
    // inode alike, so a swap between fstatat and openat is caught.
    if (::fstat(file.get(), &opened) != 0 || !isOwnRegularFile(opened) || !sameFile(opened, named)) return std::nullopt;
    if (!setModeWhenDifferent(file.get(), opened.st_mode, 0600)) return std::nullopt;
    // The fresh descriptor is read from offset zero. Only an over-cap size counts as lasting; a
    // failed read stays transient.
    ReadResult read = readData(file.get(), kMaximumJournalBytes);
    if (read.kind == ReadResult::Kind::tooLarge) failure = JournalOpenFailure::lasting;
    if (read.kind != ReadResult::Kind::data) return std::nullopt;
    std::optional<DeliveryJournal> journal = decodeJournal(read.bytes);
    if (!journal) {
        failure = JournalOpenFailure::lasting;
        return std::nullopt;
    }
    return OpenedJournal{std::move(file), std::move(*journal)};
}

// The name must still show the device and inode the scan recorded before anything is opened.
std::optional<OpenedBacklogArtifact> openLockedBacklogArtifact(const BacklogArtifact& artifact) {
    const int folder = artifact.directory.descriptor();
    const std::string& leaf = artifact.name;
    struct stat named {};
    if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnRegularFile(named))
        return std::nullopt;
    if (std::uint64_t(named.st_dev) != artifact.device || std::uint64_t(named.st_ino) != artifact.inode)
        return std::nullopt;
    OwnedDescriptor file = openExistingFile(folder, leaf);
    if (!file.valid()) return std::nullopt;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !isOwnRegularFile(opened) || !sameFile(opened, named)) return std::nullopt;
    // The name is checked once more after the lock, since it could have been moved between the
    // first check and the lock. The lock belongs to the file, not to the name.
    if (!openedLeafMatches(file.get(), leaf, folder)) return std::nullopt;
    return OpenedBacklogArtifact{std::move(file), opened};
}

std::optional<std::string> moveToUniqueName(int folder, std::string_view source, std::string_view prefix) {
    return moveToUniqueName(folder, source, prefix, makeUuidString);
}

// Only a fileExists error leads to a new UUID, so four collisions in a row give nothing. Any other
// rename error ends the loop at once.
std::optional<std::string> moveToUniqueName(int folder, std::string_view source, std::string_view prefix,
                                            const std::function<std::string()>& makeUuid) {
    const std::string from(source);
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        std::string target = std::string(prefix) + makeUuid() + ".json";
        const auto moved = files::renameNoReplaceAt(folder, from, folder, target);
        if (moved) return target;
        if (moved.error().code != ErrorCode::fileExists) return std::nullopt;
    }
    return std::nullopt;
}

// The time is set through the descriptor, not the name, so it lands on the file that was checked.
std::optional<std::string> setAsideUnderUniqueName(int folder, std::string_view source, std::string_view prefix,
                                                   int descriptor, double now) {
    if (descriptor >= 0) {
        // now counts from 2001, and adding kReferenceDateFrom1970 gives Unix seconds. For example,
        // Unix 1000.75 becomes 1000 seconds and 750000000 nanoseconds; the clamp keeps any
        // rounding inside the valid nanosecond range.
        const double unixSeconds = now + kReferenceDateFrom1970;
        const double whole = std::floor(unixSeconds);
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time as it is.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(whole);
        times[1].tv_nsec = std::clamp(long((unixSeconds - whole) * 1e9), 0L, 999'999'999L);
        // A file that keeps its old time is only pruned early; the move still matters more.
        (void)::futimens(descriptor, times);
    }
    return moveToUniqueName(folder, source, prefix);
}

// O_NONBLOCK and O_NOCTTY are added to whatever access the caller asks for, and O_NOFOLLOW makes a
// final link component fail the open.
OwnedDescriptor openExistingFile(int folder, std::string_view name, int access) {
    const std::string leaf(name);
    return OwnedDescriptor(::openat(folder, leaf.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Compares the descriptor and the unfollowed name by device and inode; both must show the user's
// regular files.
bool openedLeafMatches(int descriptor, std::string_view name, int directory) {
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !isOwnRegularFile(opened)) return false;
    const std::string leaf(name);
    struct stat named {};
    if (::fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnRegularFile(named)) return false;
    return sameFile(opened, named);
}

} // namespace vesk::StudioHandoff
