#pragma once
// What an item holds, as proof before the store reuses or removes it: the tree digest of
// a directory, or the complete bytes of a small regular file; and the guarded removal
// that deletes an item only while its identity and, where given, its content still match.

#include <optional>
#include <string>

#include "Engine/Models/FileSystemItem.h"

namespace vesk::models {

inline constexpr std::size_t kContentTokenFileLimit = 65536;

struct FileSystemContentToken {
    enum class Kind { directorySHA256, regularData };
    Kind kind = Kind::directorySHA256;
    std::string payload; // the digest, or the file's bytes

    static FileSystemContentToken directorySHA256(std::string digest) { return {Kind::directorySHA256, std::move(digest)}; }
    static FileSystemContentToken regularData(std::string bytes) { return {Kind::regularData, std::move(bytes)}; }
    bool operator==(const FileSystemContentToken&) const = default;

    // Reads the token of the item at `path`, which must have `identity` before and after.
    static FileSystemContentToken capture(const std::string& path, const FileSystemIdentity& identity);
    // False when the item is gone or another one; the token's case decides how it is read,
    // so an item of the wrong kind ends in that read's error.
    bool matches(const std::string& path, const FileSystemIdentity& identity) const;
};

namespace FileSystemItem {

// Removes the item at `path` only while it still has `expectedIdentity` and, where given,
// `expectedContent`; a directory only with a matching directorySHA256 token. Never
// reports anything.
void removeIfStable(const std::string& path, const FileSystemIdentity& expectedIdentity,
                    const std::optional<FileSystemContentToken>& expectedContent);

} // namespace FileSystemItem

} // namespace vesk::models
