#pragma once
// Availability and access probes of remembered folders, off the main thread and with
// a time limit, so that a dead network mount cannot freeze the open screen (a stat on
// such a mount can block for minutes).
//
// Each probe runs as one job of the launcher (the live launcher starts a detached
// thread per job, since a probe stuck in the kernel cannot be interrupted). Results
// come back through the main queue. A probe that has not answered within the time
// limit counts as "not reachable"; when it answers later, the answer is ignored (and an
// access it opened is ended at once). A still-running probe of the same entry is
// joined rather than started again, so a hung mount costs one thread, not one per
// refresh.
//
// Main thread only, except the jobs themselves. Destroying the prober drops every
// later answer; the jobs still running end on their own (ending any access they open).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Editor/Library/RecentFolderEntry.h"
#include "Editor/Library/RecentFoldersServices.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

// Runs one job in the background.
using JobLauncher = std::function<void(std::function<void()>)>;
// The live launcher: a detached thread ("vesk.probe") per job.
JobLauncher detachedThreadLauncher();

// The entry's candidate locations in order: the resolved bookmark, then
// the last known path, each only when its canonical path is not empty and differs from
// the ones before (byte for byte). Touches the file system (canonicalPath).
std::vector<std::filesystem::path> candidateURLs(const RecentFolderEntry& entry, const RecentFoldersServices& services);

class RecentFolderProber {
public:
    using AvailabilityDone = std::function<void(std::vector<std::optional<std::filesystem::path>>)>;
    using AccessDone = std::function<void(std::optional<RecentFolderAccess>)>;

    RecentFolderProber(MainQueue& mainQueue, JobLauncher launcher, Duration timeLimit);
    ~RecentFolderProber();
    RecentFolderProber(const RecentFolderProber&) = delete;
    RecentFolderProber& operator=(const RecentFolderProber&) = delete;

    // For each entry, the first candidate that is a reachable directory (access started
    // and stopped around the test). `done` runs once on the main thread with one answer
    // per entry, in order, as soon as all answered or the time limit passed. With no
    // entries it runs at once.
    void probeAvailability(const std::vector<RecentFolderEntry>& entries, const RecentFoldersServices& services,
                           AvailabilityDone done);

    // Grants access to the entry's first reachable candidate and leaves it open. `done`
    // runs once on the main thread: the access, or nothing when no candidate was
    // reachable within the time limit or an access probe of this entry still runs.
    void probeAccess(const RecentFolderEntry& entry, const RecentFoldersServices& services, AccessDone done);

private:
    struct Shared;
    MainQueue& mainQueue_;
    JobLauncher launcher_;
    Duration timeLimit_;
    std::shared_ptr<Shared> shared_;
};

} // namespace vesk
