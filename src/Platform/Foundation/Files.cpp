/*
 * Implements the shared file operations with POSIX calls. A read checks one non-blocking
 * descriptor and fills a buffer from it up to a cap. A write fills, syncs and renames a hidden
 * temporary, then syncs its folder and may sweep stale temporaries. claimSweep's process-wide
 * table gates those sweeps, so writes and removeStaleTemporariesOnceAMinute share one sweep per
 * folder per minute. FileDescriptor closes on each early return, and release() hands the
 * descriptor to an explicit, checked close.
 */
#include "Platform/Foundation/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk::files {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Error sysError(ErrorCode code, const std::string& what, const fs::path& path, int err) {
    return makeError(code, fmt::format("{} {}: {}", what, escapedText(path.string()), std::strerror(err)), err);
}

} // namespace

Expected<std::string, Error> readRegularFileCapped(const fs::path& path, std::uint64_t maxBytes) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting. The checks below use this
    // same descriptor, so the file cannot be swapped between check and read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        int err = errno;
        return unexpected(
            sysError(err == ENOENT ? ErrorCode::fileNoSuchFile : ErrorCode::fileReadFailed, "cannot open", path, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return unexpected(sysError(ErrorCode::fileReadFailed, "cannot inspect", path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return unexpected(makeError(ErrorCode::fileNotRegular, fmt::format("{} is not a regular file", escapedText(path.string()))));
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return unexpected(
            makeError(ErrorCode::fileReadTooLarge, fmt::format("{} is larger than {} bytes", escapedText(path.string()), maxBytes)));
    }
    // The size can change under us: read at most the cap plus one byte from this same
    // descriptor and judge by what was actually read.
    std::string bytes;
    // The buffer is one byte past the size seen, at most maxBytes + 1, so reading that extra byte
    // reveals growth. Example: st_size 100 and maxBytes 1000 give 101 bytes; a full buffer grows
    // to min(1001, 202 + 4096) = 1001, and filling all 1001 means the cap was passed.
    bytes.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + 1, static_cast<std::uint64_t>(st.st_size) + 1)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + 1, bytes.size() * 2 + 4096)));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(sysError(ErrorCode::fileReadFailed, "cannot read", path, errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) {
        return unexpected(
            makeError(ErrorCode::fileReadTooLarge, fmt::format("{} is larger than {} bytes", escapedText(path.string()), maxBytes)));
    }
    bytes.resize(filled);
    return bytes;
}

Expected<void, Error> syncDirectory(const fs::path& folder) {
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot open folder", folder, errno));
    // EINVAL, fsync's answer where a descriptor cannot be synced, does not count as failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot sync folder", folder, errno));
    }
    return {};
}

bool isAtomicWriteTemporary(std::string_view name) {
    constexpr std::string_view marker = ".vesk-tmp-";
    constexpr std::size_t unique = 6; // what mkostemp puts in place of XXXXXX
    if (name.size() < 1 + marker.size() + unique || name.front() != '.') return false;
    const std::string_view tail = name.substr(name.size() - unique);
    if (name.substr(name.size() - unique - marker.size(), marker.size()) != marker) return false;
    return std::all_of(tail.begin(), tail.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string atomicWriteTemporaryName(const fs::path& target, std::string_view unique) {
    constexpr std::size_t kNameMax = 255;
    constexpr std::string_view marker = ".vesk-tmp-";
    std::string base = target.filename().string();
    // This is the room left beside the dot, the marker and the unique part: 238 bytes for six
    // unique characters. A 300-byte target name is cut to 238, and the whole name is then 255.
    const std::size_t room = kNameMax - 1 - marker.size() - unique.size();
    if (base.size() > room) base.resize(room); // bytes only: the name is never shown
    return "." + base + std::string(marker) + std::string(unique);
}

namespace {

// The pattern mkostemp fills in: ".<target>.vesk-tmp-XXXXXX".
std::string temporaryPattern(const fs::path& target) { return atomicWriteTemporaryName(target, "XXXXXX"); }

// A temporary of an earlier version's writer for this same target: ".<target>.tmp-XXXXXX".
bool isLegacyTemporaryOf(std::string_view name, const std::string& target) {
    const std::string prefix = "." + target + ".tmp-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    const std::string_view tail = name.substr(prefix.size());
    return std::all_of(tail.begin(), tail.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Folders swept lately, so that a run of saves into one folder lists it once a minute.
bool claimSweep(const fs::path& folder) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastSweep;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    // Clearing the table past 4096 folders keeps it bounded; a forgotten folder costs at most one
    // early sweep.
    if (lastSweep.size() > 4096) lastSweep.clear();
    // A new folder is stamped and swept at once; one stamped less than kStaleTemporaryAge ago is
    // refused. Example: after a sweep at 0 s, a call at 30 s is refused and one at 61 s sweeps and
    // restamps.
    auto [it, inserted] = lastSweep.try_emplace(folder.string(), now);
    if (!inserted && now - it->second < kStaleTemporaryAge) return false;
    it->second = now;
    return true;
}

} // namespace

std::size_t removeOwnRegularFiles(const fs::path& folder, FolderLink link,
                                  const std::function<bool(std::string_view name)>& named,
                                  const std::function<bool(const struct stat& status)>& stale) {
    // With FolderLink::refuse, O_NOFOLLOW fails the open when the folder's last component is a
    // symlink, and the function answers 0.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FolderLink::refuse ? O_NOFOLLOW : 0));
    if (dirFd < 0) return 0;
    // fdopendir takes over dirFd on success, so closedir closes it later; only when fdopendir
    // fails is it closed here.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const uid_t me = ::geteuid();
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        if (!named(entry->d_name)) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW gives a link's own status, so the S_ISREG test below skips every
        // link.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        // Removal waits until the listing ends, so the directory stream never meets its own
        // removals.
        if (stale(st)) doomed.emplace_back(entry->d_name);
    }
    // Names only, relative to the folder opened above: unlinkat never follows a link.
    std::size_t removed = 0;
    for (const std::string& name : doomed)
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    ::closedir(dir);
    return removed;
}

std::size_t removeStaleTemporaries(const fs::path& folder, const fs::path& target, std::chrono::seconds minimumAge) {
    const std::string targetName = target.empty() ? std::string() : target.filename().string();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A file's age is wall-clock seconds since its mtime, and an mtime in the future gives a
    // negative age, so that file stays. Example: with 60 s, a temporary modified 90 s ago goes and
    // one modified 30 s ago stays.
    return removeOwnRegularFiles(
        folder.empty() ? fs::path(".") : folder, FolderLink::follow,
        [&targetName](std::string_view name) {
            return isAtomicWriteTemporary(name) || (!targetName.empty() && isLegacyTemporaryOf(name, targetName));
        },
        // Only files untouched for a while: a writer that is still at work (another
        // running editor) keeps its temporary's time fresh.
        [&now, minimumAge](const struct stat& st) { return now.tv_sec - st.st_mtim.tv_sec >= minimumAge.count(); });
}

bool removeStaleTemporariesOnceAMinute(const fs::path& folder) {
    if (!claimSweep(folder)) return false;
    removeStaleTemporaries(folder);
    return true;
}

Expected<void, Error> writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / temporaryPattern(path)).string();
    // mkostemp creates the file exclusively with mode 0600 and writes its chosen characters into
    // `pattern`, which then names the temporary.
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot create a temporary file for", path, errno));
    const fs::path temporary = pattern;
    auto fail = [&](const char* what) {
        // errno is saved before unlink, which may change it, so the error reports the step that
        // failed.
        int err = errno;
        ::unlink(temporary.c_str());
        return unexpected(sysError(ErrorCode::fileWriteFailed, what, path, err));
    };
    // mkostemp made the file 0600, and the rename carries this mode over to the target.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("cannot set the mode of");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is on disk before the rename, so after a crash the target holds either the old
    // content or all of the new.
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    // release() stops the destructor from closing a second time. close's own error is checked
    // because some file systems report write failures only there.
    if (::close(fd.release()) != 0) return fail("cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot move into place");
    // Makes the new entry durable. Its result is returned after the sweep, and the sweep runs even
    // when this sync failed.
    auto synced = syncDirectory(folder);
    // What a killed writer left in this folder goes now, at most once a minute per folder.
    if (claimSweep(folder)) removeStaleTemporaries(folder, path, kStaleTemporaryAge);
    return synced;
}

Expected<void, Error> renameNoReplace(const fs::path& from, const fs::path& to) {
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

Expected<void, Error> renameNoReplaceAt(int fromFolder, const fs::path& from, int toFolder, const fs::path& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EEXIST) return unexpected(sysError(ErrorCode::fileExists, "will not replace", to, err));
    // Only EINVAL and ENOSYS reach the link fallback; every other error is final.
    if (err != EINVAL && err != ENOSYS)
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot rename to", to, err));
    // File systems without RENAME_NOREPLACE: a hard link fails if the target exists.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) {
        err = errno;
        return unexpected(
            sysError(err == EEXIST ? ErrorCode::fileExists : ErrorCode::fileWriteFailed, "cannot rename to", to, err));
    }
    // If the old name cannot be removed, the new link is removed again so `from` stays the file's
    // only name; the result of that undo is not checked.
    if (::unlinkat(fromFolder, from.c_str(), 0) != 0) {
        err = errno;
        ::unlinkat(toFolder, to.c_str(), 0);
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot remove", from, err));
    }
    return {};
}

bool entryExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Expected<void, Error> createDirectories(const fs::path& folder, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    fs::path built;
    // Components are added one at a time, starting from "/" for an absolute path, and EEXIST lets
    // each existing one pass. Example: /a/b/c tries /, /a, /a/b and /a/b/c.
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot create folder", built, errno));
        }
    }
    return {};
}

bool appendPrivateLine(const fs::path& path, std::string_view line) {
    // O_NONBLOCK makes opening a FIFO that nobody reads fail at once. O_APPEND puts each write at
    // the current end of the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    std::string bytes(line);
    bytes += '\n';
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Any error other than an interrupted call, or a write of nothing, stops the loop; the
        // short count then makes the answer false.
        if (n <= 0) break;
        written += std::size_t(n);
    }
    ::close(fd);
    return written == bytes.size();
}

} // namespace vesk::files
