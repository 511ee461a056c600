/*
 * Turns lstat and fstat results into records that compare with ==, and reads small files so that
 * any change during the read is caught. readStableRegularData opens the file without following a
 * link and checks its kind and size on the descriptor. It then reads exactly the recorded size and
 * compares both the descriptor's record and the path's lookup against the first record. The path
 * helpers only work on strings, and Descriptor closes its descriptor when it is destroyed or
 * reset. injectedFailure lets the process-wide test hooks make a named call fail with a chosen
 * errno.
 */
#include "Engine/Models/FileSystemItem.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/ModelStoreError.h"

namespace vesk::models {

using detail::Descriptor;

FileSystemItemKind kindOfMode(unsigned mode) {
    // Only the type bits count, so FIFOs, sockets and devices all become other.
    switch (mode & S_IFMT) {
    case S_IFDIR: return FileSystemItemKind::directory;
    case S_IFREG: return FileSystemItemKind::regularFile;
    case S_IFLNK: return FileSystemItemKind::symbolicLink;
    default: return FileSystemItemKind::other;
    }
}

FileSystemRecord FileSystemRecord::fromStat(const struct stat& status) {
    FileSystemRecord record;
    // The device and inode are widened to 64 bits, so records from any two stat calls compare
    // field by field.
    record.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                       kindOfMode(status.st_mode)};
    record.size = static_cast<std::int64_t>(status.st_size);
    // Times are kept to the nanosecond, so a rewrite within the same second still changes the
    // record.
    record.modificationSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    record.modificationNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    record.statusChangeSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    record.statusChangeNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return record;
}

ModelStoreTestHooks& modelStoreTestHooks() {
    // This is a function-local static: it is built on first use and shared by the whole process.
    static ModelStoreTestHooks hooks;
    return hooks;
}

namespace detail {

int injectedFailure(std::string_view call, const std::string& path) {
    const auto& hook = modelStoreTestHooks().failCall;
    if (!hook) return 0;
    const int error = hook(call, path);
    // errno is set only for an injected failure, so the caller can throw posixError just as after
    // a real failed call; a result of 0 leaves errno as it was.
    if (error != 0) errno = error;
    return error;
}

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string joined = folder;
    // A slash is added only when one is missing, so "dir" and "dir/" both join with "x" to give
    // "dir/x".
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    // The path is standardised first, so "a/b/" gives "a", "a" gives "." and both "/a" and "/"
    // give "/".
    std::string trimmed = standardizedPath(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

std::string standardizedPath(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs one step past the last slash so that the final component is read, and each
    // empty or "." part is skipped. Example: "a/./b//../c/" keeps a and b, drops b on "..", then
    // keeps c, giving "a/c".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // ".." cancels the last kept name. Above the root it is dropped ("/../x" gives "/x");
            // in a relative path it is kept ("../../a" stays as it is).
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('/');
        out += parts[i];
    }
    // An empty relative result, as from "" or "a/..", reads ".".
    if (out.empty()) out.push_back('.');
    return out;
}

Descriptor::~Descriptor() { reset(); }

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // A self-move does nothing. Otherwise the old descriptor is closed and other's is taken over,
    // leaving other at -1.
    if (this != &other) reset(other.release());
    return *this;
}

void Descriptor::reset(int fd) {
    // Only a non-negative descriptor is closed, so an empty or released Descriptor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int openRetrying(int folder, const char* path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::openat(folder, path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace detail

namespace FileSystemItem {

std::optional<FileSystemRecord> record(const std::string& path) {
    struct stat status {};
    // An empty path is rejected as EINVAL before any system call, so it never looks like a missing
    // item.
    if (path.empty()) {
        errno = EINVAL;
        throw posixError("lstat", path);
    }
    if (::lstat(path.c_str(), &status) != 0) {
        // errno is copied before anything else can change it, and only ENOENT means the item is
        // absent.
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        throw PosixError(error, "lstat", path);
    }
    return FileSystemRecord::fromStat(status);
}

std::string readStableRegularData(const std::string& path, std::size_t maximumBytes) {
    // O_NONBLOCK: a FIFO or device put at the path must not make the open wait (with the
    // store's locks held) for a writer that never comes; the kind check refuses it below.
    Descriptor fd(detail::openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // With O_NOFOLLOW, a link at the path makes the open fail instead of reading the link's
    // target.
    if (fd.get() < 0) throw posixError("open", path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw posixError("fstat", path);
    const FileSystemRecord before = FileSystemRecord::fromStat(status);
    // Kind and size come from the descriptor, which is the object actually opened, not from a
    // second lookup of the path.
    if (before.identity.kind != FileSystemItemKind::regularFile || before.size < 0 ||
        static_cast<std::uint64_t>(before.size) > maximumBytes) {
        throw OptionalModelStoreError::unsafeItem(path, "a regular file no larger than " +
                                                            std::to_string(maximumBytes) + " bytes");
    }
    if (const auto& hook = modelStoreTestHooks().stableReadOpened) hook(path);
    // The buffer is sized from the record, so reaching end of file before it is full means the
    // file shrank meanwhile.
    std::string data(static_cast<std::size_t>(before.size), '\0');
    std::size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd.get(), data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw posixError("read", path);
        }
        if (got == 0) throw OptionalModelStoreError::treeChanged(path);
        filled += static_cast<std::size_t>(got);
    }
    // One further byte probes for growth: any byte past the recorded size means the file was
    // written to while it was being read.
    for (;;) {
        char extra;
        const ssize_t got = ::read(fd.get(), &extra, 1);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw posixError("read", path);
        }
        if (got > 0) throw OptionalModelStoreError::treeChanged(path);
        break;
    }
    struct stat afterStatus {};
    // A second fstat must match the first in size and in both times to the nanosecond, which
    // catches a rewrite that kept the same length.
    if (::fstat(fd.get(), &afterStatus) != 0 || FileSystemRecord::fromStat(afterStatus) != before)
        throw OptionalModelStoreError::treeChanged(path);
    // The path must still name the same regular file, by device and inode, so a rename or
    // replacement after the open fails here.
    const auto now = record(path);
    if (!now || now->identity.device != before.identity.device ||
        now->identity.kind != FileSystemItemKind::regularFile || now->identity.inode != before.identity.inode)
        throw OptionalModelStoreError::treeChanged(path);
    return data;
}

} // namespace FileSystemItem

} // namespace vesk::models
