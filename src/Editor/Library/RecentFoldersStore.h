#pragma once
// The folders the user opened most recently: at most 10, newest
// first, kept in "recent-folders.json" in the application folder and published as
// items with an availability flag for the open screen.
//
// Deliberate choices:
//  - Folder identity is the canonical path compared byte for byte (Linux names are
//    bytes); Unicode normalisation (NFC) is used only to sort.
//  - A damaged entry in the file is dropped alone; the other entries still load.
//  - Availability and access probes run off the main thread with a time limit
//    (RecentFolderProber), so refreshAvailability() publishes at once with the last
//    known availability of each entry and publishes again when the probes answer, and
//    beginAccessForOpen answers through a completion instead of returning.
//
// Main thread only. Writes go through files::writeFileAtomically; failures are silent
// (the in-memory list keeps the change). Nothing is logged or shown.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Library/RecentFolderEntry.h"
#include "Editor/Library/RecentFolderProber.h"
#include "Editor/Library/RecentFoldersServices.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

class RecentFoldersStore : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultMaximumCount = 10;
    static constexpr Duration defaultProbeTimeLimit = std::chrono::seconds(2);

    // No store location: defaultStoreURL(). A negative maximum count becomes 0.
    // Reads nothing; the owner calls load().
    explicit RecentFoldersStore(MainQueue& mainQueue, std::optional<std::filesystem::path> storeURL = std::nullopt,
                                int maximumCount = defaultMaximumCount,
                                RecentFoldersServices services = RecentFoldersServices::live(),
                                JobLauncher probeLauncher = detachedThreadLauncher(),
                                Duration probeTimeLimit = defaultProbeTimeLimit, QObject* parent = nullptr);
    ~RecentFoldersStore() override;

    const std::vector<RecentFolderItem>& items() const { return items_; }
    const std::vector<RecentFolderEntry>& entries() const { return entries_; }
    int maximumCount() const { return maximumCount_; }
    const std::filesystem::path& storeURL() const { return storeURL_; }
    // Availability probes have been started and not all have answered.
    bool isProbingAvailability() const { return probing_; }

    // Replaces the list with the file's content (empty when the file is missing,
    // unreadable or not a JSON array) and refreshes availability. Never writes.
    void load();
    // Makes the folder the newest entry (keeping its id when its canonical path is
    // listed), writes the file and refreshes availability. Nothing when the folder's
    // canonical path is empty.
    void recordSuccessfulOpen(const std::filesystem::path& folder);
    // Forgets every entry with `id`, writes the file and refreshes availability (also
    // when nothing was removed).
    void remove(const std::string& id);
    // Publishes items for the current entries at once, each with its last known
    // resolution (none for an entry not probed before), then probes every entry in the
    // background and publishes the answers in one assignment. Probes that do not
    // answer within the time limit leave their entry unavailable.
    void refreshAvailability();

    // Grants access to the remembered folder `id`: its first candidate that is a
    // reachable directory, with the access left open for the caller, who ends it
    // exactly once. `completion` runs on the main thread, later, exactly once while the
    // store exists: nothing when no entry has the id (no refresh), or when no candidate
    // answered reachable within the time limit (availability is then refreshed first).
    void beginAccessForOpen(const std::string& id, std::function<void(std::optional<RecentFolderAccess>)> completion);
    // Whether the two locations have the same non-empty canonical path (bytes).
    bool refersToSameFolder(const std::filesystem::path& a, const std::filesystem::path& b) const;

    // Drops entries with an empty path, keeps one entry per path (the later lastOpened;
    // the first on a tie), sorts newest first, then by path (NFC code points, then
    // bytes), then by id, and keeps the first max(0, maximumCount).
    static std::vector<RecentFolderEntry> normalize(std::vector<RecentFolderEntry> entries, int maximumCount);
    // Removes the entries with the new entry's path, puts it first, normalises.
    static std::vector<RecentFolderEntry> upsert(RecentFolderEntry entry, std::vector<RecentFolderEntry> entries,
                                                 int maximumCount);
    // <application folder>/recent-folders.json (created 0700 when missing); a private
    // runtime folder when the application folder cannot be had. Never a shared /tmp.
    static std::filesystem::path defaultStoreURL();

signals:
    void itemsChanged();
    void entriesChanged();

private:
    void setEntries(std::vector<RecentFolderEntry> entries, bool alwaysNotify = false);
    void setItems(std::vector<RecentFolderItem> items);
    void persist();

    MainQueue& mainQueue_;
    std::filesystem::path storeURL_;
    int maximumCount_;
    RecentFoldersServices services_;
    std::unique_ptr<RecentFolderProber> prober_;
    std::vector<RecentFolderEntry> entries_;
    std::vector<RecentFolderItem> items_;
    std::uint64_t refreshGeneration_ = 0;
    bool probing_ = false;
};

} // namespace vesk
