#pragma once
// A remembered folder and what the open screen shows of it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

using SystemTime = std::chrono::system_clock::time_point;

struct RecentFolderEntry {
    std::string id;                          // upper-case UUID text; kept when the folder is recorded again
    std::optional<std::string> bookmarkData; // the bookmark's bytes; absent when making it failed
    std::string lastKnownPath;               // canonical path when last recorded (bytes, compared as bytes)
    SystemTime lastOpened;                   // when last recorded (whole seconds once written)

    // The last path component, or the whole path when that is empty.
    std::string displayName() const;

    friend bool operator==(const RecentFolderEntry&, const RecentFolderEntry&) = default;
};

struct RecentFolderItem {
    RecentFolderEntry entry;
    // The first candidate location that was a reachable directory at the last
    // availability probe; absent when none was (or no probe has answered yet).
    std::optional<std::filesystem::path> resolvedURL;

    const std::string& id() const { return entry.id; }
    bool isAvailable() const { return resolvedURL.has_value(); }
    std::string displayName() const { return entry.displayName(); }
    // The parent folder's path, or the whole path when that is empty.
    std::string pathLabel() const;

    friend bool operator==(const RecentFolderItem&, const RecentFolderItem&) = default;
};

} // namespace vesk
