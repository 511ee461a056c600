#pragma once
// How the model store looks at items without following a symbolic link, and proves that
// what it read or is about to remove is still the item it inspected: identities
// (device, inode, kind), records (identity, size, times to the nanosecond), a lookup that
// tells "nothing there" apart from a failure, and a bounded, stable read of a small file.
//
// Paths are plain strings; nothing here follows a link or uses std::filesystem on disk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace vesk::models {

enum class FileSystemItemKind { directory, regularFile, symbolicLink, other };

struct FileSystemIdentity {
    std::uint64_t device = 0; // the full dev_t
    std::uint64_t inode = 0;
    FileSystemItemKind kind = FileSystemItemKind::other;
    bool operator==(const FileSystemIdentity&) const = default;
};

struct FileSystemRecord {
    FileSystemIdentity identity;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t statusChangeSeconds = 0;
    std::int64_t statusChangeNanoseconds = 0;
    bool operator==(const FileSystemRecord&) const = default;

    static FileSystemRecord fromStat(const struct stat& status);
};

FileSystemItemKind kindOfMode(unsigned mode);

namespace FileSystemItem {

// The record of `path` by lstat (a link is described, not followed); nothing when the
// path does not exist (ENOENT). Any other failure (ENOTDIR, EACCES ...) throws the
// PosixError for "lstat".
std::optional<FileSystemRecord> record(const std::string& path);

// The whole content of a small regular file, read so that it provably did not change and
// was not replaced meanwhile. Opened without blocking, so a FIFO or a device swapped in
// is refused instead of waiting for a writer.
std::string readStableRegularData(const std::string& path, std::size_t maximumBytes);

} // namespace FileSystemItem

// Hooks that let tests make "changed meanwhile" and failing-call cases deterministic.
// Process-wide; tests set and clear them while no store work runs.
struct ModelStoreTestHooks {
    // The tree digest, after its first walk of `root` and before it reads any file.
    std::function<void(const std::string& root)> afterFirstWalk;
    // A stable read, after the file was opened and checked and before it is read.
    std::function<void(const std::string& path)> stableReadOpened;
    // An install or preparation, right after a copy into the store reached `staging`.
    std::function<void(const std::string& staging)> afterCopy;
    // Right before an item is published at `destination`.
    std::function<void(const std::string& destination)> beforeCommit;
    // A preparation, after the compiled cache was published and before the manifest is.
    std::function<void()> betweenCommits;
    // Right after an item was published at `destination`, before it is verified.
    std::function<void(const std::string& destination)> afterCommit;
    // The device number the tree walk sees for an item (relative path): to stand in for
    // a nested mount.
    std::function<std::optional<std::uint64_t>(const std::string& relativePath)> walkDevice;
    // An errno to make a named call fail with ("unlink", "rmdir", "write", "mkdir",
    // "renameat2", "flock", "fchmod", "open directory"), 0 for none.
    std::function<int(std::string_view call, const std::string& path)> failCall;
};

ModelStoreTestHooks& modelStoreTestHooks();

namespace detail {

// The injected errno for `call` on `path` (0 when none); sets errno when non-zero.
int injectedFailure(std::string_view call, const std::string& path);

// Path helpers: pure string work, nothing on disk.
std::string joinPath(const std::string& folder, std::string_view name);
std::string lastComponent(const std::string& path);
std::string parentPath(const std::string& path);
// "." and ".." removed, repeated and trailing slashes dropped; links are not resolved.
std::string standardizedPath(const std::string& path);

// Closes a descriptor on every way out.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// open/openat retried on EINTR.
int openRetrying(int folder, const char* path, int flags, unsigned mode = 0);

} // namespace detail

} // namespace vesk::models
