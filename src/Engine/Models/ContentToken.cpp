/*
 * Captures and checks content tokens, and removes items only while they still match them. capture
 * reads the identity on both sides of the content read, so a token cannot mix two items, and
 * removeIfStable uses matches as its proof before deleting anything.
 */
#include "Engine/Models/ContentToken.h"

#include <cerrno>

#include <unistd.h>

#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/ModelTreeChecksum.h"
#include "Engine/Models/TreeOperations.h"

namespace vesk::models {

namespace {

bool sameItem(const std::optional<FileSystemRecord>& record, const FileSystemIdentity& identity) {
    return record && record->identity == identity;
}

} // namespace

FileSystemContentToken FileSystemContentToken::capture(const std::string& path, const FileSystemIdentity& identity) {
    const auto before = FileSystemItem::record(path);
    if (!sameItem(before, identity)) throw OptionalModelStoreError::treeChanged(path);
    // Anything but a directory or regular file is refused; a file is read up to
    // kContentTokenFileLimit bytes and a directory is hashed as a tree.
    if (identity.kind != FileSystemItemKind::directory && identity.kind != FileSystemItemKind::regularFile)
        throw OptionalModelStoreError::unsafeItem(path, "a directory or regular file");
    FileSystemContentToken token = identity.kind == FileSystemItemKind::regularFile
                                       ? regularData(FileSystemItem::readStableRegularData(path, kContentTokenFileLimit))
                                       : directorySHA256(ModelTreeChecksum::sha256(path));
    if (!sameItem(FileSystemItem::record(path), identity)) throw OptionalModelStoreError::treeChanged(path);
    return token;
}

bool FileSystemContentToken::matches(const std::string& path, const FileSystemIdentity& identity) const {
    // Identity first: a different item at the path gives false without reading its content.
    if (!sameItem(FileSystemItem::record(path), identity)) return false;
    if (kind == Kind::regularData) return FileSystemItem::readStableRegularData(path, kContentTokenFileLimit) == payload;
    return ModelTreeChecksum::sha256(path) == payload;
}

namespace FileSystemItem {

void removeIfStable(const std::string& path, const FileSystemIdentity& expectedIdentity,
                    const std::optional<FileSystemContentToken>& expectedContent) {
    try {
        const auto found = record(path);
        if (!sameItem(found, expectedIdentity)) return;
        const FileSystemItemKind kind = found->identity.kind;
        if (kind == FileSystemItemKind::regularFile) {
            if (expectedContent && !expectedContent->matches(path, expectedIdentity)) return;
            // The unlink result is ignored, so failing to remove the file is as silent as not
            // finding it.
            if (detail::injectedFailure("unlink", path) != 0) return;
            ::unlink(path.c_str());
            return;
        }
        if (kind != FileSystemItemKind::directory) return;
        // A directory without a tree digest proving its content is kept.
        if (!expectedContent || expectedContent->kind != FileSystemContentToken::Kind::directorySHA256) return;
        if (!expectedContent->matches(path, expectedIdentity)) return;
        // The identity is read again after hashing, which can take long, just before the tree is
        // removed.
        if (!sameItem(record(path), expectedIdentity)) return;
        TreeOperations::removeTree(path, expectedIdentity);
    } catch (...) {
        // A guarded removal reports nothing: whatever could not be proven or removed stays.
    }
}

} // namespace FileSystemItem

} // namespace vesk::models
