/*
 * Keeps an audit trail as lines of JSON in a base file plus numbered archives base.1 to base.N (N
 * is rotatedFileCount, never above 16), all guarded by an exclusive flock on a hidden ".leaf.lock"
 * file beside them. open takes the lock, removes leftover rewrite temporaries and archives past
 * retention, reads and repairs each segment oldest first, closes gaps in archive numbers and hands
 * back the trimmed trail. append adds one synced line, rotating when the base file is full;
 * replaceNewest rewrites the newest lines in place. Helpers throw StorageFailure; each public
 * operation catches it and answers its error, while currentEntryCount_ and currentByteCount_
 * describe the base file between calls.
 */
#include "MCP/Audit/AuditFileStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "MCP/PrivateFiles/PrivateFiles.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::mcp {

namespace {

using PersistenceError = AuditLog::PersistenceError;

// The file work below stops at the first failure by throwing this; the public
// operations turn it back into their error value.
struct StorageFailure {
    // The error the public operation will answer.
    PersistenceError error;
};

// Each failure path of the helpers ends here, so none of them needs to return an error value.
[[noreturn]] void fail(PersistenceError error) { throw StorageFailure{error}; }

// Highest archive number ever scanned: for removal past retention, for reserved export names and
// for the number inside a temporary's name.
constexpr int kMaximumArchives = 16;
// Compared with the statfs volume type next to MSDOS_SUPER_MAGIC; both count as case-insensitive
// volumes.
constexpr unsigned long kExfatMagic = 0x2011BAB0;

// "/d/audit" gives "/d"; a path without a slash gives itself, because substr(0, npos) takes the
// whole string.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
// npos + 1 wraps to 0, so a path without a slash is its own leaf.
std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
// archivePath("/d/audit", 3) gives "/d/audit.3".
std::string archivePath(const std::string& base, int n) { return base + "." + std::to_string(n); }

// Unicode case folding through QString, used so names compare equal on volumes that ignore case.
std::string folded(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded().toStdString();
}

// A single hard link is required so that a file also reachable under another name is not treated
// as this storage's own.
bool isOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == privateFilesEffectiveUser() && status.st_nlink == 1;
}

// lstat that answers whether the path exists; other failures throw `error`.
bool lstatIfPresent(const std::string& path, struct stat& status, PersistenceError error) {
    // lstat does not follow a symbolic link, so a link at the path counts as present rather than
    // as its target.
    if (::lstat(path.c_str(), &status) == 0) return true;
    if (errno == ENOENT) return false;
    // Any error other than ENOENT stops the operation instead of answering "absent".
    fail(error);
}

bool exists(const std::string& path) {
    struct stat status{};
    // Unlike a plain existence test, a failing lstat throws ioFailure rather than answering false.
    return lstatIfPresent(path, status, PersistenceError::ioFailure);
}

// Syncs the folder itself so that creates, renames and unlinks in it last; refuseLinks chooses
// openNoFollowAny over a plain open.
void flushFolder(const std::string& folder, const AuditStorageSystem& system, PersistenceError error,
                 bool refuseLinks = true) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const int fd = refuseLinks ? openNoFollowAny(folder, flags) : ::open(folder.c_str(), flags);
    if (fd < 0) fail(error);
    const int synced = system.fsync(fd);
    ::close(fd);
    if (synced != 0) fail(error);
}

void writeAll(int fd, std::string_view bytes, const AuditStorageSystem& system) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = system.write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a short write just advances `done`.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, which keeps the loop from spinning forever.
        if (n <= 0) fail(PersistenceError::ioFailure);
        done += std::size_t(n);
    }
}

std::vector<std::string> folderNames(const std::string& folder, PersistenceError error) {
    // The names include "." and ".."; callers filter by pattern.
    const int fd = openNoFollowAny(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(error);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        fail(error);
    }
    std::vector<std::string> names;
    // readdir answers null both at the end and on error, so errno is cleared first to tell them
    // apart.
    errno = 0;
    while (dirent* item = ::readdir(dir)) names.emplace_back(item->d_name);
    // Taken before closedir, which may set errno itself.
    const int failed = errno;
    ::closedir(dir);
    if (failed != 0) fail(error);
    return names;
}

// Writes `bytes` through a fresh temporary beside `target` and renames it into place.
// The temporary is gone afterwards unless the rename itself happened.
void writeThroughTemporary(std::string_view bytes, const std::string& target, const AuditStorageSystem& system,
                           PersistenceError error, bool refuseLinks) {
    // For target "/d/audit" this is "/d/.audit.<uuid>.tmp", and for "/d/audit.2" it is
    // "/d/.audit.2.<uuid>.tmp"; both forms are what isAuditRewriteTemporary matches, so open can
    // delete leftovers.
    const std::string temporary = folderOf(target) + "/." + leafOf(target) + "." + makeUuidString() + ".tmp";
    // O_EXCL makes the open fail rather than reuse an existing file of that name.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK;
    const int fd = refuseLinks ? openNoFollowAny(temporary, flags, 0600) : ::open(temporary.c_str(), flags, 0600);
    if (fd < 0) fail(error);
    // Tracks whether cleanup still has to close; set to -1 before close so a failed close is not
    // followed by a second one.
    int open = fd;
    try {
        // For storage writes an unsafe file reports unsafeStorage; for exports it keeps the
        // caller's error (exportFailed).
        if (!checkPrivateFile(fd)) fail(error == PersistenceError::ioFailure ? PersistenceError::unsafeStorage : error);
        try {
            writeAll(fd, bytes, system);
        } catch (const StorageFailure&) {
            // writeAll throws ioFailure; this maps it to the caller's error.
            fail(error);
        }
        if (system.fsync(fd) != 0) fail(error);
        open = -1;
        if (::close(fd) != 0) fail(error);
        // rename replaces the target in one step, so readers see either the old file or the
        // complete new one.
        if (system.rename(temporary.c_str(), target.c_str()) != 0) fail(error);
    } catch (const StorageFailure&) {
        // Any failure up to and including the rename removes the temporary.
        if (open >= 0) ::close(open);
        ::unlink(temporary.c_str());
        throw;
    }
    // The folder sync makes the rename last; if it fails, the new file is already in place and the
    // error still goes up.
    flushFolder(folderOf(target), system, error, refuseLinks);
}

} // namespace

// Static helpers that may reach the storage's private counters and paths.
struct AuditFileStorage::Internals {
    // A segment's parsed entries and the size in bytes of the file as it now stands on disk.
    struct Segment {
        std::vector<AuditLog::Entry> entries;
        std::int64_t bytes = 0;
    };

    // Answers the byte count written, which callers store as currentByteCount_; an empty list
    // writes an empty file.
    static std::int64_t rewrite(const std::vector<AuditLog::Entry>& entries, const std::string& target,
                                const AuditStorageSystem& system) {
        std::string buffer;
        for (const auto& entry : entries) buffer += encodedLine(entry);
        writeThroughTemporary(buffer, target, system, PersistenceError::ioFailure, true);
        return std::int64_t(buffer.size());
    }

    // Reads a segment's bytes. One larger than the limit is read from its end: the
    // newest whole lines that fit are kept, so lowering the limit never empties a trail.
    // Answers whether the bytes are only the tail of the file.
    static bool readSegmentBytes(const std::string& path, std::int64_t maximum, std::string& bytes) {
        // O_NONBLOCK: a FIFO put at a segment's name must not hang the open; the check
        // right after refuses it.
        const int fd = openNoFollowAny(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // Opened through openNoFollowAny; a failure here is ioFailure, while a file that fails
        // checkPrivateFile is unsafeStorage.
        if (fd < 0) fail(PersistenceError::ioFailure);
        bool cut = false;
        try {
            if (!checkPrivateFile(fd)) fail(PersistenceError::unsafeStorage);
            struct stat status{};
            if (::fstat(fd, &status) != 0 || status.st_size < 0) fail(PersistenceError::ioFailure);
            std::int64_t offset = 0;
            std::int64_t size = status.st_size;
            // Example: size 1000 and maximum 300 give offset 700, so bytes 700 to 999 are read and
            // the byte at 699 decides whether the window starts a line.
            if (size > maximum) {
                offset = size - maximum;
                size = maximum;
                char before = 0;
                // offset is at least 1 here because size exceeds maximum.
                if (::pread(fd, &before, 1, offset - 1) != 1) fail(PersistenceError::ioFailure);
                cut = before != '\n';
            }
            if (!readExactly(fd, bytes, offset, size)) fail(PersistenceError::ioFailure);
            if (offset > 0 && cut) {
                // The first piece is the end of a line that started before the window.
                const std::size_t lf = bytes.find('\n');
                // A window without any newline is dropped entirely, so a single line longer than
                // the limit yields no bytes.
                bytes.erase(0, lf == std::string::npos ? bytes.size() : lf + 1);
            }
            ::close(fd);
            // True whenever only a tail was read, which makes the caller rewrite the file down to
            // the kept lines.
            return offset > 0;
        } catch (const StorageFailure&) {
            ::close(fd);
            throw;
        }
    }

    // A missing file is an empty segment of 0 bytes. The file is rewritten when only its tail was
    // read, it lacks a final newline, it holds blank or unparsable lines, or it has more entries
    // than allowed.
    static Segment readAndRepair(const std::string& path, const AuditLog::RetentionPolicy& retention,
                                 const AuditStorageSystem& system) {
        if (!exists(path)) return {};
        std::string bytes;
        bool rewriteNeeded = readSegmentBytes(path, retention.maximumFileBytes, bytes);
        if (bytes.empty()) {
            // The tail held no whole line; the file is rewritten empty so it does not stay over
            // the limit.
            if (rewriteNeeded) return {{}, rewrite({}, path, system)};
            return {};
        }
        // The last partial line is still parsed, but the rewrite makes later appends start on a
        // fresh line.
        if (bytes.back() != '\n') rewriteNeeded = true;
        Segment segment;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            const std::string_view piece(bytes.data() + start, end - start);
            start = end + 1;
            if (piece.empty()) {
                rewriteNeeded = true;
                continue;
            }
            auto parsed = json::parse(piece);
            std::optional<AuditLog::Entry> entry;
            // A line that is not JSON, or JSON that fromJson rejects, is dropped.
            if (parsed) entry = AuditLog::Entry::fromJson(*parsed);
            if (!entry) {
                rewriteNeeded = true;
                continue;
            }
            segment.entries.push_back(std::move(*entry));
        }
        // Keeps the newest: a limit of 100 with 130 parsed entries drops the oldest 30.
        const auto limit = std::size_t(retention.maximumEntriesPerFile);
        if (segment.entries.size() > limit) {
            segment.entries.erase(segment.entries.begin(),
                                  segment.entries.end() - std::ptrdiff_t(limit));
            rewriteNeeded = true;
        }
        // Untouched, `bytes` is the whole file, so the count equals its size, as
        // replaceNewestLines requires.
        if (!rewriteNeeded) {
            segment.bytes = std::int64_t(bytes.size());
            return segment;
        }
        segment.bytes = rewrite(segment.entries, path, system);
        return segment;
    }

    // Gives the whole retained trail oldest first; append uses it after a rotation.
    static std::vector<AuditLog::Entry> loadRetained(const std::string& base, const AuditLog::RetentionPolicy& retention,
                                                     const AuditStorageSystem& system) {
        std::vector<AuditLog::Entry> trail;
        // The highest number holds the oldest entries, because rotate moves each archive n-1 to n.
        for (int n = int(retention.rotatedFileCount); n >= 1; --n) {
            auto segment = readAndRepair(archivePath(base, n), retention, system);
            trail.insert(trail.end(), segment.entries.begin(), segment.entries.end());
        }
        auto segment = readAndRepair(base, retention, system);
        trail.insert(trail.end(), segment.entries.begin(), segment.entries.end());
        trimToRetention(trail, retention);
        return trail;
    }

    static void trimToRetention(std::vector<AuditLog::Entry>& trail, const AuditLog::RetentionPolicy& retention) {
        // The maximum int64 value means no limit; otherwise only the newest `keep` entries stay.
        const std::int64_t keep = retention.maximumRetainedEntries();
        if (keep != std::numeric_limits<std::int64_t>::max() && std::int64_t(trail.size()) > keep)
            trail.erase(trail.begin(), trail.end() - std::ptrdiff_t(keep));
    }

    // Deletes temporaries left when a rewrite stopped between creating and renaming them.
    static void removeOrphanedTemporaries(const std::string& base, const AuditStorageSystem& system) {
        const std::string folder = folderOf(base);
        // On a case-insensitive folder both names are folded before matching.
        const bool caseSensitive = system.caseSensitiveNames(folder);
        bool removed = false;
        for (const auto& name : folderNames(folder, PersistenceError::ioFailure)) {
            if (!isAuditRewriteTemporary(name, leafOf(base), caseSensitive)) continue;
            const std::string path = folder + "/" + name;
            struct stat status{};
            // A name that vanished between the listing and lstat is skipped.
            if (!lstatIfPresent(path, status, PersistenceError::ioFailure)) continue;
            // Anything that is not this user's single-link regular file makes open fail rather
            // than be deleted.
            if (!isOwnPlainFile(status)) fail(PersistenceError::unsafeStorage);
            // ENOENT is accepted because the file may be gone already.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(PersistenceError::ioFailure);
            removed = true;
        }
        if (removed) flushFolder(folder, system, PersistenceError::ioFailure);
    }

    // Example: lowering rotatedFileCount from 5 to 2 deletes base.3 through base.16 wherever they
    // exist.
    static void removeArchivesOutsideRetention(const std::string& base, const AuditLog::RetentionPolicy& retention,
                                               const AuditStorageSystem& system) {
        bool removed = false;
        for (int n = int(retention.rotatedFileCount) + 1; n <= kMaximumArchives; ++n) {
            const std::string path = archivePath(base, n);
            struct stat status{};
            if (!lstatIfPresent(path, status, PersistenceError::ioFailure)) continue;
            if (!isOwnPlainFile(status)) fail(PersistenceError::unsafeStorage);
            if (::unlink(path.c_str()) != 0) fail(PersistenceError::ioFailure);
            removed = true;
        }
        if (removed) flushFolder(folderOf(base), system, PersistenceError::ioFailure);
    }

    // Renumbers archives without gaps: present {5, 1, 3} sorts to {1, 3, 5}, then 3 becomes 2 and
    // 5 becomes 3.
    static void compactArchiveNames(std::vector<int> present, const std::string& base,
                                    const AuditStorageSystem& system) {
        std::sort(present.begin(), present.end());
        bool moved = false;
        // Ascending order keeps each target free: numbers below present[i] already fill 1 to i, so
        // k = i + 1 is unused.
        for (std::size_t i = 0; i < present.size(); ++i) {
            const int k = int(i) + 1;
            if (present[i] == k) continue;
            const std::string from = archivePath(base, present[i]);
            const std::string to = archivePath(base, k);
            if (!exists(from) || exists(to)) fail(PersistenceError::ioFailure);
            // renameNoReplace refuses to overwrite, so two archives can never merge into one name.
            if (!files::renameNoReplace(from, to)) fail(PersistenceError::ioFailure);
            moved = true;
        }
        if (moved) flushFolder(folderOf(base), system, PersistenceError::ioFailure);
    }

    // Opens the lock file and takes its exclusive flock; answers the descriptor.
    static int acquire(const std::string& lockPath) {
        // Created 0600 if missing; any failure to open counts as unsafe storage.
        const int fd = openNoFollowAny(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) fail(PersistenceError::unsafeStorage);
        bool locked = false;
        try {
            if (!checkPrivateFile(fd)) fail(PersistenceError::unsafeStorage);
            struct stat status{};
            // The lock file must be empty; one with content is not accepted as the lock.
            if (::fstat(fd, &status) != 0 || status.st_size != 0) fail(PersistenceError::unsafeStorage);
            int rc;
            // flock is non-blocking and retried only on EINTR.
            do rc = ::flock(fd, LOCK_EX | LOCK_NB);
            while (rc != 0 && errno == EINTR);
            // EWOULDBLOCK means the lock is already held, reported as storageInUse.
            if (rc != 0) fail(errno == EWOULDBLOCK ? PersistenceError::storageInUse : PersistenceError::ioFailure);
            locked = true;
            // After locking, the path must still name a single-link file of this user whose
            // identity matches the locked descriptor, so a file swapped at that name is refused.
            struct stat byPath{};
            if (::lstat(lockPath.c_str(), &byPath) != 0 || !isOwnPlainFile(byPath) ||
                !UnixSocketEndpointIdentity::of(status).matches(byPath))
                fail(PersistenceError::unsafeStorage);
            return fd;
        } catch (const StorageFailure&) {
            // On failure the lock is dropped and the descriptor closed, so nothing stays held.
            if (locked) ::flock(fd, LOCK_UN);
            ::close(fd);
            throw;
        }
    }

    // The base file must already exist: there is no O_CREAT, which is why open creates an empty
    // one.
    static void appendAndFlush(std::string_view line, const std::string& path, const AuditStorageSystem& system) {
        const int fd = openNoFollowAny(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) fail(PersistenceError::ioFailure);
        if (!checkPrivateFile(fd)) {
            ::close(fd);
            fail(PersistenceError::unsafeStorage);
        }
        struct stat status{};
        if (::fstat(fd, &status) != 0) {
            ::close(fd);
            fail(PersistenceError::ioFailure);
        }
        // The size before writing; a failed write or sync cuts the file back to it so no partial
        // line is left.
        const off_t rollback = status.st_size;
        try {
            writeAll(fd, line, system);
        } catch (const StorageFailure&) {
            (void)::ftruncate(fd, rollback);
            (void)system.fsync(fd);
            ::close(fd);
            throw;
        }
        if (system.fsync(fd) != 0) {
            (void)::ftruncate(fd, rollback);
            (void)system.fsync(fd);
            ::close(fd);
            fail(PersistenceError::ioFailure);
        }
        // A failed close throws after the data is synced; append then leaves its counts unchanged.
        if (::close(fd) != 0) fail(PersistenceError::ioFailure);
    }

    // Overwrites the base file's last lines, `old` (the lines of the entries the caller
    // holds as its newest, as this storage writes them), with `lines`. False, with
    // nothing written, when the file is not as long as the storage left it, does not end
    // in exactly those lines, or the new ones would pass the file's limit. Only the bytes
    // that differ are written: a line whose length stays (a count gains a digit only at
    // 10, 100, ...) changes in place without the lines after it. A failed write puts the
    // old bytes back (as far as the file lets it) and throws.
    static bool replaceNewestLines(AuditFileStorage& storage, const std::string& old, const std::string& lines) {
        // Opened read-write so the tail can be compared and overwritten through one descriptor.
        const int fd = openNoFollowAny(storage.basePath_, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) fail(PersistenceError::ioFailure);
        try {
            if (!checkPrivateFile(fd)) fail(PersistenceError::unsafeStorage);
            struct stat status{};
            if (::fstat(fd, &status) != 0) fail(PersistenceError::ioFailure);
            const std::int64_t size = status.st_size;
            const auto oldSize = std::int64_t(old.size());
            // Where the old lines begin if the file ends with them.
            const off_t offset = off_t(size - oldSize);
            // The byte before the lines too: they must start where a line starts.
            const std::int64_t before = offset > 0 ? 1 : 0;
            std::string tail;
            // Checks in order: size as last recorded, non-empty and not larger than the file, tail
            // readable, preceded by a newline, identical to `old`, and the new length within
            // maximumFileBytes.
            if (size != storage.currentByteCount_ || old.empty() || oldSize > size ||
                !readExactly(fd, tail, offset - before, oldSize + before) || (before == 1 && tail.front() != '\n') ||
                tail.compare(std::size_t(before), std::string::npos, old) != 0 ||
                std::int64_t(offset) + std::int64_t(lines.size()) > storage.retention_.maximumFileBytes) {
                ::close(fd);
                // Nothing was written, so the caller may fall back to appending.
                return false;
            }
            // The bytes that differ: from the first to the last when the length stays,
            // else from the first to the end.
            std::size_t from = 0;
            while (from < old.size() && from < lines.size() && old[from] == lines[from]) ++from;
            std::size_t oldEnd = old.size(), newEnd = lines.size();
            // Example: a count changing from 3 to 4 keeps the length, so the common suffix is
            // trimmed too and only the one differing byte is written.
            if (oldEnd == newEnd) {
                while (newEnd > from && old[newEnd - 1] == lines[newEnd - 1]) --newEnd;
                oldEnd = newEnd;
            }
            const auto& system = storage.system_;
            // Writes at offset + from, then truncates to offset + length, which removes leftover
            // bytes when the new lines are shorter.
            auto put = [&](std::string_view bytes, std::size_t length) {
                const off_t at = offset + off_t(from);
                if (::lseek(fd, at, SEEK_SET) != at) fail(PersistenceError::ioFailure);
                writeAll(fd, bytes, system);
                if (::ftruncate(fd, offset + off_t(length)) != 0) fail(PersistenceError::ioFailure);
            };
            // When nothing differs, no write happens, but the byte count is still stored.
            if (from < std::max(oldEnd, newEnd)) {
                try {
                    put(std::string_view(lines).substr(from, newEnd - from), lines.size());
                    if (system.fsync(fd) != 0) fail(PersistenceError::ioFailure);
                } catch (const StorageFailure&) {
                    // Restoration is best effort: its own failure is swallowed so the first error
                    // is the one thrown.
                    try {
                        put(std::string_view(old).substr(from, oldEnd - from), old.size());
                    } catch (const StorageFailure&) {
                    }
                    (void)system.fsync(fd);
                    throw;
                }
            }
            // The entry count is unchanged because both lists have the same number of entries.
            storage.currentByteCount_ = std::int64_t(offset) + std::int64_t(lines.size());
        } catch (const StorageFailure&) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) fail(PersistenceError::ioFailure);
        return true;
    }

    // Reads `length` bytes at `offset` into `bytes`; false when the file ends before.
    static bool readExactly(int fd, std::string& bytes, std::int64_t offset, std::int64_t length) {
        // The buffer is sized first; on an early end it is left partly filled and false is
        // answered.
        bytes.assign(std::size_t(length), '\0');
        std::int64_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, bytes.data() + done, std::size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(PersistenceError::ioFailure);
            // pread answering 0 means end of file before `length` bytes.
            if (n == 0) return false;
            done += n;
        }
        return true;
    }

    // Example with rotatedFileCount 3: base.2 to base.3, base.1 to base.2, base to base.1, then an
    // empty base. Only called when at least one archive is kept.
    static void rotate(AuditFileStorage& storage) {
        const std::string& base = storage.basePath_;
        const auto& system = storage.system_;
        const int r = int(storage.retention_.rotatedFileCount);
        auto shift = [&](const std::string& from, const std::string& to) {
            struct stat status{};
            if (lstatIfPresent(from, status, PersistenceError::ioFailure)) {
                if (system.rename(from.c_str(), to.c_str()) != 0) fail(PersistenceError::ioFailure);
            } else if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
                fail(PersistenceError::ioFailure);
            }
        };
        for (int n = r; n >= 2; --n) shift(archivePath(base, n - 1), archivePath(base, n));
        shift(base, archivePath(base, 1));
        // The rewrite also syncs this same folder, which makes the renames above last as well.
        rewrite({}, base, system);
        storage.currentEntryCount_ = 0;
        storage.currentByteCount_ = 0;
    }
};

// The real system calls; the struct's function slots let another write, fsync, rename or case test
// be put in their place.
AuditStorageSystem AuditStorageSystem::live() {
    return {[](int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); },
            [](int fd) { return ::fsync(fd); },
            [](const char* from, const char* to) { return ::rename(from, to); }, folderHasCaseSensitiveNames};
}

bool folderHasCaseSensitiveNames(const std::string& folder) {
    struct statfs volume{};
    // An unknown volume counts as case-insensitive, so names are folded when matching.
    if (::statfs(folder.c_str(), &volume) != 0) return false; // unknown answers count as insensitive
    if ((unsigned long)volume.f_type == MSDOS_SUPER_MAGIC || (unsigned long)volume.f_type == kExfatMagic) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    long flags = 0;
    // A failing ioctl means no casefold flags and so a case-sensitive folder; a set FS_CASEFOLD_FL
    // makes it insensitive.
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    // A file system without the flags call has no casefolded folders either.
    return !known || (flags & FS_CASEFOLD_FL) == 0;
}

// Matches ".<base>.<uuid>.tmp" and ".<base>.<n>.<uuid>.tmp" with n from 1 to 16 written without a
// leading zero; for base "audit", ".audit.07.<uuid>.tmp" and ".audit.17.<uuid>.tmp" are rejected.
bool isAuditRewriteTemporary(std::string_view leaf, std::string_view baseLeaf, bool caseSensitive) {
    std::string name(leaf), base(baseLeaf);
    if (!caseSensitive) {
        name = folded(name);
        base = folded(base);
    }
    const std::string prefix = "." + base + ".";
    const std::string suffix = ".tmp";
    // The length test keeps prefix and suffix from overlapping in a short name.
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dot = middle.find('.');
    if (dot == std::string::npos) return canonicalUuidString(middle).has_value();
    if (middle.find('.', dot + 1) != std::string::npos) return false;
    const std::string number = middle.substr(0, dot);
    if (number.empty() || number.size() > 2 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // stoi sees at most two digits already checked, so it cannot throw.
    const int n = std::stoi(number);
    return n >= 1 && n <= kMaximumArchives && canonicalUuidString(middle.substr(dot + 1)).has_value();
}

// The destination must be absolute and not end in '/', so folderOf and leafOf give a real folder
// and name; a symbolic link in the folder path is followed.
Expected<void, PersistenceError> writePrivateAuditExport(std::string_view bytes, const std::string& destination,
                                                        const AuditStorageSystem& system) {
    if (destination.empty() || destination[0] != '/' || destination.back() == '/')
        return unexpected(PersistenceError::exportFailed);
    try {
        writeThroughTemporary(bytes, destination, system, PersistenceError::exportFailed, false);
    } catch (const StorageFailure&) {
        // Every failure of an export is reported as exportFailed.
        return unexpected(PersistenceError::exportFailed);
    }
    return {};
}

// ordered_json fixes the key order, so the same entry always encodes to the same bytes, which
// replaceNewest needs when it re-encodes `previous` to find it in the file.
std::string AuditFileStorage::encodedLine(const AuditLog::Entry& entry) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["at"] = entry.at;
    line["tool"] = entry.tool;
    line["tier"] = rawValue(entry.tier);
    line["phase"] = rawValue(entry.phase);
    line["detail"] = entry.detail;
    if (entry.reason) line["reason"] = *entry.reason;
    // A count of 1 or less is left out of the line.
    if (entry.count > 1) line["count"] = entry.count;
    try {
        return line.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not valid UTF-8; that becomes an ioFailure.
        fail(PersistenceError::ioFailure);
    }
}

// The storage owns lockFd from here on and releases it in its destructor.
AuditFileStorage::AuditFileStorage(std::string basePath, AuditLog::RetentionPolicy retention, AuditStorageSystem system,
                                   int lockFd)
    : basePath_(std::move(basePath)), retention_(retention), system_(std::move(system)), lockFd_(lockFd) {}

AuditFileStorage::~AuditFileStorage() {
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
}

Expected<AuditFileStorage::Opened, PersistenceError>
AuditFileStorage::open(const std::string& basePath, AuditLog::RetentionPolicy retention, AuditStorageSystem system) {
    if (!PrivateEndpointDirectory::prepare(basePath)) return unexpected(PersistenceError::unsafeStorage);
    // For "/d/audit" the lock file is "/d/.audit.lock".
    const std::string lockPath = folderOf(basePath) + "/." + leafOf(basePath) + ".lock";
    int lockFd = -1;
    try {
        lockFd = Internals::acquire(lockPath);
    } catch (const StorageFailure& failure) {
        return unexpected(failure.error);
    }
    // From here on the storage owns the lock; releasing it on failure unlocks and closes.
    std::unique_ptr<AuditFileStorage> storage(new AuditFileStorage(basePath, retention, std::move(system), lockFd));
    try {
        const auto& sys = storage->system_;
        // Cleanup comes before reading, so no leftover or out-of-range file reaches the trail.
        Internals::removeOrphanedTemporaries(basePath, sys);
        Internals::removeArchivesOutsideRetention(basePath, retention, sys);
        std::vector<AuditLog::Entry> trail;
        std::vector<int> present;
        for (int n = int(retention.rotatedFileCount); n >= 1; --n) {
            const std::string path = archivePath(basePath, n);
            // Presence is noted before readAndRepair, which never creates a missing archive.
            if (exists(path)) present.push_back(n);
            auto segment = Internals::readAndRepair(path, retention, sys);
            trail.insert(trail.end(), segment.entries.begin(), segment.entries.end());
        }
        auto base = Internals::readAndRepair(basePath, retention, sys);
        trail.insert(trail.end(), base.entries.begin(), base.entries.end());
        // The counters describe the base file only, since appends only ever go there.
        storage->currentEntryCount_ = std::int64_t(base.entries.size());
        storage->currentByteCount_ = base.bytes;
        // Renaming comes after reading, so the trail's order is already fixed by the old numbers.
        Internals::compactArchiveNames(present, basePath, sys);
        Internals::trimToRetention(trail, retention);
        // The base file is created empty when missing, because appendAndFlush opens without
        // O_CREAT.
        if (!exists(basePath)) {
            Internals::rewrite({}, basePath, sys);
            storage->currentEntryCount_ = 0;
            storage->currentByteCount_ = 0;
        }
        return Opened{std::move(storage), std::move(trail)};
    } catch (const StorageFailure& failure) {
        return unexpected(failure.error);
    }
}

// Answers an empty optional for a plain append, or the whole retained trail when the base file was
// replaced or rotated.
Expected<std::optional<std::vector<AuditLog::Entry>>, PersistenceError>
AuditFileStorage::append(const AuditLog::Entry& entry) {
    try {
        const std::string line = encodedLine(entry);
        const auto length = std::int64_t(line.size());
        // A line longer than a whole file could never fit, even in an empty one.
        if (length > retention_.maximumFileBytes) return unexpected(PersistenceError::entryTooLarge);
        const bool full = currentEntryCount_ >= retention_.maximumEntriesPerFile ||
                          currentByteCount_ + length > retention_.maximumFileBytes;
        // With no archives, a full base file is replaced by this one entry, and the trail handed
        // back is just that entry.
        if (full && retention_.rotatedFileCount == 0) {
            currentByteCount_ = Internals::rewrite({entry}, basePath_, system_);
            currentEntryCount_ = 1;
            return std::optional<std::vector<AuditLog::Entry>>(std::vector<AuditLog::Entry>{entry});
        }
        if (full) Internals::rotate(*this);
        Internals::appendAndFlush(line, basePath_, system_);
        currentEntryCount_ += 1;
        currentByteCount_ += length;
        if (!full) return std::optional<std::vector<AuditLog::Entry>>();
        // After a rotation the trail is reloaded from disk, oldest archive first.
        return std::optional<std::vector<AuditLog::Entry>>(Internals::loadRetained(basePath_, retention_, system_));
    } catch (const StorageFailure& failure) {
        return unexpected(failure.error);
    }
}

Expected<bool, PersistenceError> AuditFileStorage::replaceNewest(const std::vector<AuditLog::Entry>& previous,
                                                                  const std::vector<AuditLog::Entry>& replacement) {
    try {
        // All replaced entries must lie in the base file, and both lists must have the same
        // length; otherwise false and nothing is written.
        if (previous.empty() || std::int64_t(previous.size()) > currentEntryCount_ ||
            replacement.size() != previous.size())
            return false;
        std::string old, lines;
        for (const auto& entry : previous) old += encodedLine(entry);
        for (const auto& entry : replacement) lines += encodedLine(entry);
        return Internals::replaceNewestLines(*this, old, lines);
    } catch (const StorageFailure& failure) {
        return unexpected(failure.error);
    }
}

// True when the destination is one of this storage's files: a reserved name in the same resolved
// folder, or the same file as the base, the lock, an archive or a temporary.
Expected<bool, PersistenceError> AuditFileStorage::isReservedExportDestination(const std::string& destination) {
    try {
        const std::string baseLeaf = leafOf(basePath_);
        const std::string folder = folderOf(basePath_);
        char resolved[PATH_MAX];
        const std::string storageFolder = ::realpath(folder.c_str(), resolved) ? resolved : folder;
        const std::string destinationFolder =
            ::realpath(folderOf(destination).c_str(), resolved) ? std::string(resolved) : std::string();
        if (destinationFolder == storageFolder) {
            const bool caseSensitive = system_.caseSensitiveNames(storageFolder);
            auto name = [&](std::string text) { return caseSensitive ? text : folded(text); };
            const std::string leaf = name(leafOf(destination));
            if (leaf == name(baseLeaf) || leaf == name("." + baseLeaf + ".lock") ||
                isAuditRewriteTemporary(leafOf(destination), baseLeaf, caseSensitive))
                return true;
            for (int n = 1; n <= kMaximumArchives; ++n)
                if (leaf == name(baseLeaf + "." + std::to_string(n))) return true;
        }
        struct stat target{};
        // stat follows links, so a link to a storage file is caught by the identity checks below;
        // a missing destination is not reserved.
        if (::stat(destination.c_str(), &target) != 0) {
            if (errno == ENOENT) return false;
            fail(PersistenceError::exportFailed);
        }
        std::vector<std::string> own = {basePath_, folder + "/." + baseLeaf + ".lock"};
        for (int n = 1; n <= kMaximumArchives; ++n) own.push_back(archivePath(basePath_, n));
        for (const auto& path : own) {
            struct stat status{};
            if (::stat(path.c_str(), &status) != 0) {
                if (errno == ENOENT) continue;
                fail(PersistenceError::exportFailed);
            }
            if (UnixSocketEndpointIdentity::of(status).matches(target)) return true;
        }
        const bool caseSensitive = system_.caseSensitiveNames(folder);
        for (const auto& name : folderNames(folder, PersistenceError::exportFailed)) {
            if (!isAuditRewriteTemporary(name, baseLeaf, caseSensitive)) continue;
            struct stat status{};
            if (!lstatIfPresent(folder + "/" + name, status, PersistenceError::exportFailed)) continue;
            // A temporary that is not this user's regular file makes the check fail rather than
            // answer.
            if (!S_ISREG(status.st_mode) || status.st_uid != privateFilesEffectiveUser())
                fail(PersistenceError::exportFailed);
            if (UnixSocketEndpointIdentity::of(status).matches(target)) return true;
        }
        return false;
    } catch (const StorageFailure&) {
        return unexpected(PersistenceError::exportFailed);
    }
}

// Writes through a temporary beside the destination, renamed into place and synced.
Expected<void, PersistenceError> AuditFileStorage::writeExport(std::string_view bytes, const std::string& destination) {
    return writePrivateAuditExport(bytes, destination, system_);
}

} // namespace vesk::mcp
