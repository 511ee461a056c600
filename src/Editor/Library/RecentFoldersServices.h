#pragma once
// The seam between the recent-folders store and the system, and
// the access value a reopened folder hands to its holder.
//
// Live operations: a bookmark is the folder's absolute path in bytes, resolving one
// gives that path back (never stale), and starting access succeeds without doing
// anything (Linux grants folder access by permissions alone), so stopping it does
// nothing either. Tests substitute any of them.
//
// Every operation may be called from any thread. Some of them touch the file system
// (canonicalPath, isReachableDirectory) and can block on a dead network mount; the
// store runs its availability probes off the main thread for that reason.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Editor/Library/RecentFolderEntry.h"

namespace vesk {

struct ResolvedBookmark {
    std::filesystem::path url;
    bool isStale = false;
};

struct RecentFoldersServices {
    std::function<SystemTime()> now;
    std::function<std::optional<std::string>(const std::filesystem::path&)> createBookmark;
    std::function<std::optional<ResolvedBookmark>(const std::string&)> resolveBookmark;
    std::function<bool(const std::filesystem::path&)> startAccess; // true: a stopAccess is owed
    std::function<void(const std::filesystem::path&)> stopAccess;
    std::function<bool(const std::filesystem::path&)> isReachableDirectory;
    // Links resolved, "." and ".." removed, no trailing slash; empty when there is none.
    std::function<std::string(const std::filesystem::path&)> canonicalPath;

    static RecentFoldersServices live();
};

// One granted access to a remembered folder. Every granted access is ended exactly
// once, by its one holder (the editor state); copies share that single obligation.
class RecentFolderAccess {
public:
    RecentFolderAccess(std::filesystem::path url, bool needsStop,
                       std::function<void(const std::filesystem::path&)> stop)
        : url_(std::move(url)), needsStop_(needsStop), stopAccess_(std::move(stop)) {}

    const std::filesystem::path& url() const { return url_; }
    bool needsStop() const { return needsStop_; }
    // Calls stopAccess(url) when startAccess returned true; otherwise nothing.
    void end() const {
        if (needsStop_ && stopAccess_) stopAccess_(url_);
    }

private:
    std::filesystem::path url_;
    bool needsStop_ = false;
    std::function<void(const std::filesystem::path&)> stopAccess_;
};

} // namespace vesk
