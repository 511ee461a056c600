#pragma once
// The store's own copy and removal of trees, on descriptors: no link is ever followed,
// and nothing but directories and regular files is copied.

#include <optional>
#include <string>
#include <vector>

#include "Engine/Models/FileSystemItem.h"

namespace vesk::models::TreeOperations {

// Copies the directory tree at `from` to the new path `to` (which must not exist):
// directories are made exclusively, files created exclusively, their permission bits
// kept, every file and directory synced. Links, special files and items on another
// device are refused with unsafeItem (the store keeps owner read and write, so it can
// always verify and remove its own copies); failed calls throw PosixError. `createdRoot`
// receives the identity of the top directory as soon as it was made, so a caller can
// dispose of what a failed copy left.
void copyTree(const std::string& from, const std::string& to, std::optional<FileSystemIdentity>* createdRoot = nullptr);

// Removes the directory at `path` and everything below it through descriptors, without
// following links, only while it still has `expected`'s device and inode. Throws the
// first failure (PosixError, treeChanged); what was removed before stays removed.
void removeTree(const std::string& path, const FileSystemIdentity& expected);

// The names in an opened directory (without "." and ".."), read through a duplicate of
// `folderFd` so the caller's descriptor stays usable; `folderPath` only names it in errors.
std::vector<std::string> listNames(int folderFd, const std::string& folderPath);

} // namespace vesk::models::TreeOperations
