/*
 * Computes the tree digest from two walks over the same root. inventory opens each directory
 * through its parent's descriptor and records every item's stat record. It rejects links, special
 * files, items on another device and trees without a regular file, then sorts the entries by
 * relative path. sha256 takes one inventory and feeds each entry into a single SHA-256 context,
 * checking every file against its recorded state before and after reading. It then takes a second
 * inventory and requires it to equal the first, so a change between the walks throws treeChanged
 * instead of giving a digest.
 */
#include "Engine/Models/ModelTreeChecksum.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/TreeOperations.h"

namespace vesk::models {

using detail::Descriptor;

namespace {

// Read size for file contents: 1 MiB. sha256 allocates this buffer once, and only when the tree
// has a regular file.
constexpr std::size_t kChunkBytes = 1 << 20;
// Changing this text changes every digest, so digests computed earlier would stop matching those
// computed afterwards.
constexpr char kDomain[] = "Vesk-model-tree-sha256-v1"; // fed with its terminating zero byte

// State shared by the recursive walk. prefix is the standardized root with one trailing slash, so
// prefix + relative gives each item's path. rootDevice is the device every item must share.
// entries collects items in walk order until inventory sorts them.
struct Walk {
    std::string prefix;
    std::uint64_t rootDevice = 0;
    std::vector<ModelTreeChecksum::Entry> entries;
};

// Lists one opened directory and descends into its subdirectories through descriptors,
// so no path component below the root is ever resolved through a link.
void walkDirectory(Walk& walk, int folderFd, const std::string& relativeBase) {
    // For the root (empty base), the prefix without its trailing slash names the folder: prefix
    // "/m/pkg/" gives "/m/pkg".
    const std::string folderPath = relativeBase.empty() ? walk.prefix.substr(0, walk.prefix.size() - 1)
                                                        : walk.prefix + relativeBase;
    const std::vector<std::string> names = TreeOperations::listNames(folderFd, folderPath);
    for (const std::string& name : names) {
        const std::string relative = relativeBase.empty() ? name : relativeBase + "/" + name;
        const std::string path = walk.prefix + relative;
        struct stat status {};
        // Looks the name up relative to the already opened folder without following links. ENOENT
        // here means the name vanished after listing, which counts as a changed tree, not an I/O
        // error.
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT) throw OptionalModelStoreError::treeChanged(path);
            throw PosixError(error, "lstat", path);
        }
        FileSystemRecord record = FileSystemRecord::fromStat(status);
        // Tests can fake a device number per relative path to exercise the mount check below.
        if (const auto& hook = modelStoreTestHooks().walkDevice)
            if (auto device = hook(relative)) record.identity.device = *device;
        // Any item whose device differs from the root's is refused, so the walk does not cross
        // into another mounted filesystem.
        if (record.identity.device != walk.rootDevice)
            throw OptionalModelStoreError::unsafeItem(path, "no nested filesystem mounts");
        if (record.identity.kind == FileSystemItemKind::symbolicLink)
            throw OptionalModelStoreError::unsafeItem(path, "no symbolic links");
        if (record.identity.kind == FileSystemItemKind::other)
            throw OptionalModelStoreError::unsafeItem(path, "only directories and regular files");
        // A directory is recorded before its contents. The stored record is what hashRegularFile
        // and the second inventory compare against later.
        walk.entries.push_back({path, relative, record.identity.kind, record});
        if (record.identity.kind != FileSystemItemKind::directory) continue;
        if (detail::injectedFailure("open directory", path) != 0) throw posixError("open directory", path);
        // The child is opened relative to its parent with O_NOFOLLOW. ENOENT, ELOOP or ENOTDIR
        // mean the name was replaced between fstatat and the open, for example by a link, so they
        // count as a tree change.
        Descriptor child(detail::openRetrying(folderFd, name.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (child.get() < 0) {
            const int error = errno;
            if (error == ENOENT || error == ELOOP || error == ENOTDIR) throw OptionalModelStoreError::treeChanged(path);
            throw PosixError(error, "open directory", path);
        }
        struct stat opened {};
        if (::fstat(child.get(), &opened) != 0) throw posixError("fstat", path);
        // The opened directory must be the same device and inode that fstatat saw, so a swap
        // between the lookup and the open is caught before descending.
        if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
            throw OptionalModelStoreError::treeChanged(path);
        // Recursion depth follows the tree's nesting depth; the child's relative path becomes the
        // new base.
        walkDirectory(walk, child.get(), relative);
    }
}

// Writes value as eight bytes, most significant first: 300 becomes 00 00 00 00 00 00 01 2C. The
// fixed width keeps a length from running into the bytes that follow it.
void feedBigEndian(EVP_MD_CTX* context, std::uint64_t value) {
    std::array<unsigned char, 8> bytes{};
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
}

// Feeds one file's size and then its content. The file is reopened by its full path, so its fstat
// record must equal the one the walk stored; otherwise a swapped-in file would be hashed under the
// old entry.
void hashRegularFile(const ModelTreeChecksum::Entry& entry, EVP_MD_CTX* context, unsigned char* buffer) {
    // O_NONBLOCK: a FIFO or device swapped in after the walk must fail the kind check
    // below, not block the open while the store's locks are held.
    Descriptor fd(detail::openRetrying(AT_FDCWD, entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw posixError("open", entry.path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw posixError("fstat", entry.path);
    const FileSystemRecord before = FileSystemRecord::fromStat(status);
    if (before.identity.kind != FileSystemItemKind::regularFile || before.size < 0)
        throw OptionalModelStoreError::unsafeItem(entry.path, "a regular file");
    if (before != entry.record) throw OptionalModelStoreError::treeChanged(entry.path);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size comes from the open descriptor's record, which has just matched the walk.
    feedBigEndian(context, static_cast<std::uint64_t>(before.size));
    std::uint64_t total = 0;
    // Reads to end of file in chunks, retrying reads interrupted by signals.
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, kChunkBytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw posixError("read", entry.path);
        }
        if (got == 0) break;
        EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    struct stat after {};
    // After reading, the record must be unchanged and the bytes read must equal the recorded size.
    // A record size of 10 with 12 bytes read, for example, throws treeChanged.
    if (::fstat(fd.get(), &after) != 0 || FileSystemRecord::fromStat(after) != before ||
        total != static_cast<std::uint64_t>(before.size))
        throw OptionalModelStoreError::treeChanged(entry.path);
}

} // namespace

namespace ModelTreeChecksum {

// Returns the root's record and every item below it. Throws unsafeItem when the root is missing or
// not a directory, emptyTree when there is no regular file, and treeChanged when the root is
// swapped while it is being opened.
ModelTreeChecksum::Inventory inventory(const std::string& root) {
    // The standardized path is looked up: a trailing slash would make lstat follow a link.
    const std::string standardized = detail::standardizedPath(root);
    std::optional<FileSystemRecord> rootRecord;
    try {
        rootRecord = FileSystemItem::record(standardized);
    } catch (const PosixError& error) {
        throw PosixError(error.code().value(), "lstat", root); // named as the caller gave it
    }
    if (!rootRecord || rootRecord->identity.kind != FileSystemItemKind::directory)
        throw OptionalModelStoreError::unsafeItem(root, "a non-symlink directory");
    Walk walk;
    // The slash is added only when the standardized path lacks one, so the prefix ends in exactly
    // one slash.
    walk.prefix = standardized.back() == '/' ? standardized : standardized + "/";
    walk.rootDevice = rootRecord->identity.device;
    if (detail::injectedFailure("open directory", standardized) != 0) throw posixError("open directory", root);
    Descriptor rootFd(detail::openRetrying(AT_FDCWD, standardized.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (rootFd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ELOOP || error == ENOTDIR) throw OptionalModelStoreError::treeChanged(root);
        throw PosixError(error, "open directory", root);
    }
    struct stat opened {};
    if (::fstat(rootFd.get(), &opened) != 0) throw posixError("fstat", root);
    // Same identity check as in walkDirectory: the opened root must be the item that was looked
    // up.
    if (static_cast<std::uint64_t>(opened.st_dev) != rootRecord->identity.device ||
        static_cast<std::uint64_t>(opened.st_ino) != rootRecord->identity.inode)
        throw OptionalModelStoreError::treeChanged(root);
    walkDirectory(walk, rootFd.get(), {});
    // Byte order of the relative paths (std::string compares as unsigned bytes).
    std::sort(walk.entries.begin(), walk.entries.end(),
              [](const ModelTreeChecksum::Entry& a, const ModelTreeChecksum::Entry& b) { return a.relativePath < b.relativePath; });
    // A tree of only directories, or of nothing, throws emptyTree. The staging sweep and
    // prepareCompiledModel treat that kind apart from other errors.
    if (std::none_of(walk.entries.begin(), walk.entries.end(),
                     [](const ModelTreeChecksum::Entry& e) { return e.kind == FileSystemItemKind::regularFile; }))
        throw OptionalModelStoreError::emptyTree(root);
    return {*rootRecord, std::move(walk.entries)};
}

std::string sha256(const std::string& root) {
    const ModelTreeChecksum::Inventory first = inventory(root);
    // Test hook that can change the tree between the first walk and the hashing.
    if (const auto& hook = modelStoreTestHooks().afterFirstWalk) hook(root);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A context that cannot be created or initialised is reported as bad_alloc.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    EVP_DigestUpdate(context.get(), kDomain, sizeof kDomain);
    std::unique_ptr<unsigned char[]> buffer;
    for (const ModelTreeChecksum::Entry& entry : first.entries) {
        // inventory admits only directories and regular files, so every non-directory entry here
        // is a regular file.
        const unsigned char letter = entry.kind == FileSystemItemKind::directory ? 'D' : 'F';
        EVP_DigestUpdate(context.get(), &letter, 1);
        // Length prefix and then the path bytes: "a/b" feeds 3 as eight bytes, followed by its
        // three characters.
        feedBigEndian(context.get(), entry.relativePath.size());
        EVP_DigestUpdate(context.get(), entry.relativePath.data(), entry.relativePath.size());
        if (entry.kind == FileSystemItemKind::regularFile) {
            if (!buffer) buffer.reset(new unsigned char[kChunkBytes]);
            hashRegularFile(entry, context.get(), buffer.get());
        }
    }
    // The second inventory must equal the first in full, including the root record and every
    // entry's record; otherwise a change during hashing throws treeChanged.
    if (inventory(root) != first) throw OptionalModelStoreError::treeChanged(root);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    // Each digest byte becomes two lower-case hex digits, 0x2C giving "2c"; SHA-256's 32 bytes
    // give 64 characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

} // namespace ModelTreeChecksum

} // namespace vesk::models
