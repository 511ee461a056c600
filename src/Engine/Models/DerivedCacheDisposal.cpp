/*
 * Records every entry under a derived-cache directory and later deletes them only if a fresh walk
 * finds the same tree. capture walks the directory with lstat, keeping each entry's path, relative
 * path and record, refuses entries that leave the root's path prefix or its device, and sorts them
 * by relative path. removeIfStable captures again, compares, then removes entries deepest first,
 * rechecking the root and the entry before each step and stopping silently at the first difference
 * or failure.
 */
#include "Engine/Models/DerivedCacheDisposal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/ModelStoreError.h"

namespace vesk::models {

using detail::Descriptor;

namespace {

constexpr const char* kSameFilesystem = "a same-filesystem derived-cache entry";

std::vector<std::string> listDirectory(const std::string& path) {
    if (detail::injectedFailure("open directory", path) != 0) throw posixError("open directory", path);
    // O_NOFOLLOW and O_DIRECTORY make a symlink or a non-directory fail to open instead of being
    // listed.
    const int fd = detail::openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw posixError("open directory", path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw PosixError(error, "open directory", path);
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on error; errno, cleared first, tells them
        // apart.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) throw posixError("read directory", path);
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        names.emplace_back(item->d_name);
    }
    return names;
}

// Counts runs of non-slash characters: "a//b/" gives 2.
std::size_t componentCount(const std::string& relative) {
    std::size_t count = 0;
    bool inComponent = false;
    for (char c : relative) {
        if (c == '/') {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            ++count;
        }
    }
    return count;
}

} // namespace

DerivedCacheDisposalToken DerivedCacheDisposalToken::capture(const std::string& directory) {
    const std::string root = detail::standardizedPath(directory);
    const auto rootRecord = FileSystemItem::record(root);
    if (!rootRecord || rootRecord->identity.kind != FileSystemItemKind::directory)
        throw OptionalModelStoreError::unsafeItem(directory, "a non-symlink derived-cache directory");
    const std::string prefix = root.back() == '/' ? root : root + "/";
    DerivedCacheDisposalToken token;
    token.rootRecord_ = *rootRecord;
    std::vector<std::string> work{root};
    while (!work.empty()) {
        const std::string folder = work.back();
        work.pop_back();
        for (const std::string& name : listDirectory(folder)) {
            const std::string child = detail::standardizedPath(folder + "/" + name);
            if (child.compare(0, prefix.size(), prefix) != 0) throw OptionalModelStoreError::unsafeItem(child, kSameFilesystem);
            struct stat status {};
            if (::lstat(child.c_str(), &status) != 0) {
                const int error = errno;
                // An entry that vanished between listing and lstat makes the tree unsafe to
                // record.
                if (error == ENOENT) throw OptionalModelStoreError::unsafeItem(child, kSameFilesystem);
                throw PosixError(error, "lstat", child);
            }
            FileSystemRecord record = FileSystemRecord::fromStat(status);
            const std::string relative = child.substr(prefix.size());
            // The walkDevice hook can override an entry's device, looked up by its relative path.
            if (const auto& hook = modelStoreTestHooks().walkDevice)
                if (auto device = hook(relative)) record.identity.device = *device;
            if (record.identity.device != rootRecord->identity.device)
                throw OptionalModelStoreError::unsafeItem(child, kSameFilesystem);
            if (relative.empty()) throw OptionalModelStoreError::treeChanged(child);
            token.entries_.push_back({child, relative, record});
            // lstat does not follow links, so only real directories are descended into.
            if (record.identity.kind == FileSystemItemKind::directory) work.push_back(child);
        }
    }
    // Sorting makes two captures of the same tree equal whatever order readdir returned.
    std::sort(token.entries_.begin(), token.entries_.end(),
              [](const Entry& a, const Entry& b) { return a.relativePath < b.relativePath; });
    return token;
}

void DerivedCacheDisposalToken::removeIfStable(const std::string& directory) const {
    try {
        // Any difference from the recorded tree, or any error while capturing, leaves everything
        // in place.
        if (capture(directory) != *this) return;
    } catch (...) {
        return;
    }
    const std::string root = detail::standardizedPath(directory);
    std::vector<const Entry*> order;
    for (const Entry& entry : entries_) order.push_back(&entry);
    // Deepest first, then by path: "a/b/c" (3 components) goes before "a/b" (2) and "a" (1), so
    // each directory is empty when rmdir reaches it.
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        const std::size_t ca = componentCount(a->relativePath), cb = componentCount(b->relativePath);
        if (ca != cb) return ca > cb;
        return a->relativePath < b->relativePath;
    });
    for (const Entry* entry : order) {
        struct stat status {};
        // The root's identity is checked before every removal, so a root replaced midway stops the
        // loop.
        if (::lstat(root.c_str(), &status) != 0) return;
        if (FileSystemRecord::fromStat(status).identity != rootRecord_.identity) return;
        if (::lstat(entry->path.c_str(), &status) != 0) return;
        const FileSystemRecord now = FileSystemRecord::fromStat(status);
        const bool isDirectory = entry->record.identity.kind == FileSystemItemKind::directory;
        if (isDirectory) {
            // A directory's times change as its children go: only its identity counts.
            if (now.identity != entry->record.identity) return;
            if (detail::injectedFailure("rmdir", entry->path) != 0 || ::rmdir(entry->path.c_str()) != 0) return;
        } else {
            // Files must match their whole record, not just their identity.
            if (now != entry->record) return;
            if (detail::injectedFailure("unlink", entry->path) != 0 || ::unlink(entry->path.c_str()) != 0) return;
        }
    }
    try {
        const auto now = FileSystemItem::record(root);
        // The root goes last and only while it still has the recorded identity; rmdir fails if
        // anything is left inside.
        if (now && now->identity == rootRecord_.identity) ::rmdir(root.c_str());
    } catch (...) {
    }
}

} // namespace vesk::models
