/*
 * Copies and removes directory trees through descriptors. Each step uses the *at calls with a name
 * relative to a directory that is already open. Each child is lstatted, then opened, and its
 * identity is compared again, so an item swapped in between is reported as treeChanged. copyTree
 * makes the target root and hands one 1 MiB buffer down through copyDirectory and copyFile. Modes
 * and fsync are applied to a directory only after its contents are done. removeTree empties the
 * tree depth first with removeContents and removes the root only while the path still names the
 * expected directory.
 */
#include "Engine/Models/TreeOperations.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/ModelStoreError.h"

namespace vesk::models::TreeOperations {

using detail::Descriptor;

namespace {

// This is the size of the single read buffer that copyTree allocates and every copyFile call
// reuses.
constexpr std::size_t kCopyChunk = 1 << 20;
// O_DIRECTORY fails on anything but a directory, and O_NOFOLLOW fails on a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;


// Loops over partial writes. A 1,048,576-byte write that returns 65,536 advances data by that much
// and leaves 983,040 bytes to write. EINTR is retried.
void writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        if (detail::injectedFailure("write", path) != 0) throw posixError("write", path);
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw posixError("write", path);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void copyFile(int fromFolder, int toFolder, const std::string& name, const struct stat& listed,
              const std::string& fromPath, const std::string& toPath, unsigned char* buffer) {
    Descriptor in(detail::openRetrying(fromFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) throw posixError("open", fromPath);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) throw posixError("fstat", fromPath);
    // Compares the opened file with the lstat made while listing, so a file replaced between
    // listing and opening is refused.
    if (!S_ISREG(status.st_mode) || status.st_dev != listed.st_dev || status.st_ino != listed.st_ino)
        throw OptionalModelStoreError::treeChanged(fromPath);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // O_EXCL never writes into an item that already exists at the target.
    Descriptor out(detail::openRetrying(toFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        0600));
    if (out.get() < 0) throw posixError("open", toPath);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, kCopyChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw posixError("read", fromPath);
        }
        // A read of 0 bytes marks the end of the file.
        if (got == 0) break;
        writeAll(out.get(), buffer, static_cast<std::size_t>(got), toPath);
    }
    // Keeps the source's permission bits and adds owner read and write, so 0444 becomes 0644.
    if (::fchmod(out.get(), (status.st_mode & 0777) | 0600) != 0)
        throw posixError("fchmod", toPath);
    if (::fsync(out.get()) != 0) throw posixError("fsync", toPath);
}

void copyDirectory(int fromFd, int toFd, const std::string& fromPath, const std::string& toPath,
                   std::uint64_t rootDevice, unsigned char* buffer) {
    // The names are read once up front, so entries added during the copy are not copied.
    for (const std::string& name : listNames(fromFd, fromPath)) {
        const std::string childFrom = fromPath + "/" + name;
        const std::string childTo = toPath + "/" + name;
        struct stat status {};
        if (::fstatat(fromFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            // A name that vanished between listing and lstat means the tree changed.
            if (error == ENOENT) throw OptionalModelStoreError::treeChanged(childFrom);
            throw PosixError(error, "lstat", childFrom);
        }
        // Compared with the root's device, so the copy never descends into a nested mount.
        if (static_cast<std::uint64_t>(status.st_dev) != rootDevice)
            throw OptionalModelStoreError::unsafeItem(childFrom, "no nested filesystem mounts");
        if (S_ISLNK(status.st_mode)) throw OptionalModelStoreError::unsafeItem(childFrom, "no symbolic links");
        if (S_ISREG(status.st_mode)) {
            copyFile(fromFd, toFd, name, status, childFrom, childTo, buffer);
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            throw OptionalModelStoreError::unsafeItem(childFrom, "only directories and regular files");
        Descriptor childIn(detail::openRetrying(fromFd, name.c_str(), kDirectoryFlags));
        if (childIn.get() < 0) throw posixError("open directory", childFrom);
        struct stat opened {};
        if (::fstat(childIn.get(), &opened) != 0) throw posixError("fstat", childFrom);
        if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
            throw OptionalModelStoreError::treeChanged(childFrom);
        // The directory is made 0700 while it is filled; its final mode is set after its contents
        // below.
        if (detail::injectedFailure("mkdir", childTo) != 0 || ::mkdirat(toFd, name.c_str(), 0700) != 0)
            throw posixError("mkdir", childTo);
        Descriptor childOut(detail::openRetrying(toFd, name.c_str(), kDirectoryFlags));
        if (childOut.get() < 0) throw posixError("open directory", childTo);
        copyDirectory(childIn.get(), childOut.get(), childFrom, childTo, rootDevice, buffer);
        // A source at 0555 ends as 0755. The directory is fsynced after its entries, so its
        // listing is on disk.
        if (::fchmod(childOut.get(), (status.st_mode & 0777) | 0700) != 0) throw posixError("fchmod", childTo);
        if (::fsync(childOut.get()) != 0) throw posixError("fsync", childTo);
    }
}

// Works depth first. A name that is already gone is skipped. A directory's identity is checked
// before descending into it. Anything else, links included, is unlinked by name and never
// followed.
void removeContents(int folderFd, const std::string& folderPath) {
    for (const std::string& name : listNames(folderFd, folderPath)) {
        const std::string path = folderPath + "/" + name;
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw posixError("lstat", path);
        }
        if (S_ISDIR(status.st_mode)) {
            Descriptor child(detail::openRetrying(folderFd, name.c_str(), kDirectoryFlags));
            if (child.get() < 0) throw posixError("open directory", path);
            struct stat opened {};
            if (::fstat(child.get(), &opened) != 0) throw posixError("fstat", path);
            if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
                throw OptionalModelStoreError::treeChanged(path);
            removeContents(child.get(), path);
            if (detail::injectedFailure("rmdir", path) != 0 || ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                throw posixError("rmdir", path);
        } else {
            if (detail::injectedFailure("unlink", path) != 0 || ::unlinkat(folderFd, name.c_str(), 0) != 0)
                throw posixError("unlink", path);
        }
    }
}

} // namespace

std::vector<std::string> listNames(int folderFd, const std::string& folderPath) {
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps the
    // caller's descriptor open.
    const int listFd = ::dup(folderFd);
    if (listFd < 0) throw posixError("open directory", folderPath);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
    if (!dir) {
        const int error = errno;
        ::close(listFd);
        throw PosixError(error, "open directory", folderPath);
    }
    std::vector<std::string> names;
    for (;;) {
        // Reset so that a null from readdir can be told apart: errno 0 means the end, nonzero
        // means an error.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) throw posixError("read directory", folderPath);
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        names.emplace_back(item->d_name);
    }
    return names;
}

void copyTree(const std::string& from, const std::string& to, std::optional<FileSystemIdentity>* createdRoot) {
    const std::string source = detail::standardizedPath(from);
    const std::string target = detail::standardizedPath(to);
    Descriptor in(detail::openRetrying(AT_FDCWD, source.c_str(), kDirectoryFlags));
    if (in.get() < 0) throw posixError("open directory", from);
    struct stat rootStatus {};
    if (::fstat(in.get(), &rootStatus) != 0) throw posixError("fstat", from);
    // mkdir fails when `to` exists, so a copy never merges into an existing tree.
    if (detail::injectedFailure("mkdir", target) != 0 || ::mkdir(target.c_str(), 0700) != 0)
        throw posixError("mkdir", to);
    Descriptor out(detail::openRetrying(AT_FDCWD, target.c_str(), kDirectoryFlags));
    if (out.get() < 0) throw posixError("open directory", to);
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) throw posixError("fstat", to);
    // Reported before any content is copied, so the caller can call removeTree on a partial copy
    // even when a later step throws.
    if (createdRoot) *createdRoot = FileSystemRecord::fromStat(made).identity;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyChunk]);
    copyDirectory(in.get(), out.get(), source, target, static_cast<std::uint64_t>(rootStatus.st_dev), buffer.get());
    if (::fchmod(out.get(), (rootStatus.st_mode & 0777) | 0700) != 0) throw posixError("fchmod", to);
    if (::fsync(out.get()) != 0) throw posixError("fsync", to);
}

void removeTree(const std::string& path, const FileSystemIdentity& expected) {
    const std::string standardized = detail::standardizedPath(path);
    Descriptor fd(detail::openRetrying(AT_FDCWD, standardized.c_str(), kDirectoryFlags));
    if (fd.get() < 0) throw posixError("open directory", path);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) throw posixError("fstat", path);
    // Checked before anything is removed.
    if (FileSystemRecord::fromStat(opened).identity != expected) throw OptionalModelStoreError::treeChanged(path);
    removeContents(fd.get(), standardized);
    // rmdir goes by path, so the path must still name the same directory after emptying it.
    const auto now = FileSystemItem::record(standardized);
    if (!now || now->identity != expected) throw OptionalModelStoreError::treeChanged(path);
    if (detail::injectedFailure("rmdir", path) != 0 || ::rmdir(standardized.c_str()) != 0) throw posixError("rmdir", path);
}

} // namespace vesk::models::TreeOperations
