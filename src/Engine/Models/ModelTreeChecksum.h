#pragma once
// One SHA-256 digest over the names, kinds, sizes and contents of everything in a model
// tree, as 64 lower-case hexadecimal digits. Given only for a tree that is safe (no
// links, nested mounts or special files; at least one regular file) and that did not
// change while it was read: every file is checked against the walk before and after
// reading, and the whole tree is walked again at the end.
//
// Digest input: "Vesk-model-tree-sha256-v1" and a zero byte, then for each entry in
// byte order of its relative path: 'D' or 'F', the path length (u64 big-endian), the
// path, and for a file its size (u64 big-endian) and its content.

#include <string>
#include <vector>

#include "Engine/Models/FileSystemItem.h"

namespace vesk::models {

namespace ModelTreeChecksum {

// One item below the root.
struct Entry {
    std::string path;         // the item's standardized path
    std::string relativePath; // below the root, components joined by "/"
    FileSystemItemKind kind = FileSystemItemKind::other;
    FileSystemRecord record;
    bool operator==(const Entry&) const = default;
};

struct Inventory {
    FileSystemRecord rootRecord;
    std::vector<Entry> entries; // sorted by the bytes of relativePath
    bool operator==(const Inventory&) const = default;
};

std::string sha256(const std::string& root);
Inventory inventory(const std::string& root);

} // namespace ModelTreeChecksum

} // namespace vesk::models
