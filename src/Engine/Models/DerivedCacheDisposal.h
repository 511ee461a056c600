#pragma once
// Disposal of a directory that has no tree digest (empty, or holding a link or a special
// file) but may be deleted because it holds nothing that cannot be made again: a compiled
// cache, or a staging copy that the store itself made. The token is a snapshot of the
// directory's record and of every item below it; the removal captures again, goes ahead
// only when nothing changed, and removes item by item, each only while it still has the
// recorded record.

#include <string>
#include <vector>

#include "Engine/Models/FileSystemItem.h"

namespace vesk::models {

class DerivedCacheDisposalToken {
public:
    struct Entry {
        std::string path;
        std::string relativePath;
        FileSystemRecord record;
        bool operator==(const Entry&) const = default;
    };

    static DerivedCacheDisposalToken capture(const std::string& directory);
    // Never throws and reports nothing; stops at the first item that changed or cannot be removed.
    void removeIfStable(const std::string& directory) const;

    const FileSystemRecord& rootRecord() const { return rootRecord_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool operator==(const DerivedCacheDisposalToken&) const = default;

private:
    FileSystemRecord rootRecord_;
    std::vector<Entry> entries_;
};

} // namespace vesk::models
