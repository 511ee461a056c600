/*
 * Keeps the list of recently opened folders and publishes it in two forms: entries and items.
 * load() decodes the capped file into entries, and normalize() removes duplicate paths, sorts and
 * trims them. recordSuccessfulOpen() and remove() change the list and write it back through
 * persist(). Every change then calls refreshAvailability(), which publishes items at once with the
 * resolutions carried over from the previous items and hands the entries to the prober. A
 * generation counter, bumped by load() and by each refresh, makes a late probe answer drop itself.
 * beginAccessForOpen() asks the prober for access to one entry and always answers its completion
 * later on the main thread.
 */
#include "Editor/Library/RecentFoldersStore.h"

#include <algorithm>
#include <unordered_map>

#include <QPointer>
#include <QString>

#include "Editor/Library/RecentFoldersFile.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "recent-folders.json";
// The byte cap handed to readRegularFileCapped in load(); 1u << 20 is 1,048,576 bytes.
constexpr std::uint64_t kMaxFileBytes = 1u << 20; // ten entries need a few kilobytes

// The sort key of a path: its code points after canonical composition.
std::u32string composedKey(const std::string& path) {
    // Converting to QString, composing to NFC and expanding to UCS-4 makes the precomposed and
    // decomposed spellings of a name give the same key, e.g. U+00E9 and "e" plus U+0301 both give
    // {U+00E9}; the stored path bytes are not changed.
    const QList<uint> ucs4 = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))
                                 .normalized(QString::NormalizationForm_C)
                                 .toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

// Two item lists match when they have the same length, equal entries pairwise, and resolved URLs
// that are either both absent or byte-equal in native form; setItems uses this to skip a signal
// for a republish that changes nothing.
bool sameItems(const std::vector<RecentFolderItem>& a, const std::vector<RecentFolderItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RecentFolderItem& x, const RecentFolderItem& y) {
        if (!(x.entry == y.entry) || x.resolvedURL.has_value() != y.resolvedURL.has_value()) return false;
        return !x.resolvedURL || x.resolvedURL->native() == y.resolvedURL->native();
    });
}

// An old item lends its resolution only to an entry with the same id, bookmark data and path;
// lastOpened is left out, so an entry that only moved in time keeps its last known resolution.
bool sameCandidates(const RecentFolderEntry& a, const RecentFolderEntry& b) {
    return a.id == b.id && a.bookmarkData == b.bookmarkData && a.lastKnownPath == b.lastKnownPath;
}

} // namespace

// The prober is given the same main queue, the launcher for its background jobs and the time
// limit; it is owned by the store and destroyed with it.
RecentFoldersStore::RecentFoldersStore(MainQueue& mainQueue, std::optional<fs::path> storeURL, int maximumCount,
                                       RecentFoldersServices services, JobLauncher probeLauncher,
                                       Duration probeTimeLimit, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), storeURL_(storeURL ? std::move(*storeURL) : defaultStoreURL()),
      maximumCount_(std::max(maximumCount, 0)), services_(std::move(services)),
      prober_(std::make_unique<RecentFolderProber>(mainQueue, std::move(probeLauncher), probeTimeLimit)) {}

RecentFoldersStore::~RecentFoldersStore() = default;

// The comparison is made before the move; alwaysNotify lets remove() emit even when no entry
// matched.
void RecentFoldersStore::setEntries(std::vector<RecentFolderEntry> entries, bool alwaysNotify) {
    const bool changed = entries != entries_;
    entries_ = std::move(entries);
    if (changed || alwaysNotify) emit entriesChanged();
}

void RecentFoldersStore::setItems(std::vector<RecentFolderItem> items) {
    if (sameItems(items, items_)) return;
    items_ = std::move(items);
    emit itemsChanged();
}

// When no bytes come back or they do not decode, both lists are emptied and nothing is written.
void RecentFoldersStore::load() {
    auto bytes = files::readRegularFileCapped(storeURL_, kMaxFileBytes);
    std::optional<std::vector<RecentFolderEntry>> decoded;
    if (bytes) decoded = recentfolders::decode(*bytes);
    if (!decoded) {
        ++refreshGeneration_; // answers of earlier probes no longer apply
        // probing_ is cleared here because no refresh runs on this path to clear it.
        probing_ = false;
        setEntries({});
        setItems({});
        return;
    }
    // Decoded entries are normalised before they are published, so duplicates and entries beyond
    // maximumCount_ vanish in memory; the file stays as read until the next persist().
    setEntries(normalize(std::move(*decoded), maximumCount_));
    refreshAvailability();
}

void RecentFoldersStore::recordSuccessfulOpen(const fs::path& folder) {
    // The folder's identity is its canonical path from the services; an empty result records
    // nothing.
    const std::string path = services_.canonicalPath(folder);
    if (path.empty()) return;
    std::string id;
    // The id of an entry with the same canonical path is reused so that holders of that id still
    // find the folder; a new UUID is made only for a path not yet listed.
    for (const auto& entry : entries_) {
        if (entry.lastKnownPath == path) {
            id = entry.id;
            break;
        }
    }
    if (id.empty()) id = makeUuidString();
    // upsert removes every other entry with this path before normalising, so the fresh bookmark
    // and the services' current time replace the old entry.
    RecentFolderEntry entry{std::move(id), services_.createBookmark(folder), path, services_.now()};
    setEntries(upsert(std::move(entry), entries_, maximumCount_));
    persist();
    refreshAvailability();
}

// Every entry carrying the id is dropped, not just the first, and the order is kept, so no
// normalising is needed.
void RecentFoldersStore::remove(const std::string& id) {
    std::vector<RecentFolderEntry> kept;
    for (const auto& entry : entries_) {
        if (entry.id != id) kept.push_back(entry);
    }
    setEntries(std::move(kept), /*alwaysNotify=*/true);
    persist();
    refreshAvailability();
}

void RecentFoldersStore::refreshAvailability() {
    // Taking a new generation here makes any probe still running from an earlier refresh drop its
    // answer in the callback below.
    const std::uint64_t generation = ++refreshGeneration_;
    // At once: the current entries with what is known of them.
    std::vector<RecentFolderItem> now;
    now.reserve(entries_.size());
    // Each entry takes the resolution of the first old item with the same candidates. An entry
    // never probed gets nullopt, so of three entries with one new, two keep their last state and
    // one shows unavailable until the probe answers.
    for (const auto& entry : entries_) {
        RecentFolderItem item{entry, std::nullopt};
        for (const auto& old : items_) {
            if (sameCandidates(old.entry, entry)) {
                item.resolvedURL = old.resolvedURL;
                break;
            }
        }
        now.push_back(std::move(item));
    }
    setItems(std::move(now));

    probing_ = true;
    // The QPointer turns null when the store is destroyed, so an answer arriving afterwards does
    // nothing.
    QPointer<RecentFoldersStore> weak(this);
    prober_->probeAvailability(entries_, services_,
                               [weak, generation, entries = entries_](std::vector<std::optional<fs::path>> answers) {
                                   if (!weak || weak->refreshGeneration_ != generation) return;
                                   std::vector<RecentFolderItem> items;
                                   items.reserve(entries.size());
                                   for (std::size_t k = 0; k < entries.size(); ++k) {
                                       items.push_back(RecentFolderItem{entries[k], answers[k]});
                                   }
                                   // Only the answer of the newest refresh clears probing_, so
                                   // isProbingAvailability() stays true while a newer probe is
                                   // outstanding.
                                   weak->probing_ = false;
                                   weak->setItems(std::move(items));
                               });
}

void RecentFoldersStore::beginAccessForOpen(const std::string& id,
                                            std::function<void(std::optional<RecentFolderAccess>)> completion) {
    // Only the first entry with the id is used.
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const RecentFolderEntry& e) { return e.id == id; });
    QPointer<RecentFoldersStore> weak(this);
    if (found == entries_.end()) {
        // The not-found answer is posted rather than called, so the completion always runs later
        // on the main queue, and only if the store still exists.
        mainQueue_.post([weak, completion = std::move(completion)] {
            if (weak) completion(std::nullopt);
        });
        return;
    }
    prober_->probeAccess(*found, services_,
                         [weak, completion = std::move(completion)](std::optional<RecentFolderAccess> access) {
                             // With the store gone the completion is not called, so an access that
                             // was opened is ended here instead of being left open.
                             if (!weak) {
                                 if (access) access->end();
                                 return;
                             }
                             // A failed access means the availability on screen may be stale, so
                             // items are refreshed before the caller is told.
                             if (!access) weak->refreshAvailability();
                             completion(std::move(access));
                         });
}

// An empty canonical path for the first location never counts as a match, even when the second
// location also resolves to empty.
bool RecentFoldersStore::refersToSameFolder(const fs::path& a, const fs::path& b) const {
    const std::string first = services_.canonicalPath(a);
    if (first.empty()) return false;
    return first == services_.canonicalPath(b);
}

// Example: entries p1 at time 5, p2 at 7 and p1 at 9 keep slot 0 for p1, which the later p1
// replaces, giving p1@9 and p2@7; the sort then puts p1 first.
std::vector<RecentFolderEntry> RecentFoldersStore::normalize(std::vector<RecentFolderEntry> entries, int maximumCount) {
    std::vector<RecentFolderEntry> kept;
    std::unordered_map<std::string, std::size_t> byPath;
    for (auto& entry : entries) {
        if (entry.lastKnownPath.empty()) continue;
        // try_emplace records the slot of the first entry for each path; a later duplicate
        // replaces it only when strictly newer, so on a tie the earlier one stays.
        auto [slot, inserted] = byPath.try_emplace(entry.lastKnownPath, kept.size());
        if (inserted) {
            kept.push_back(std::move(entry));
        } else if (entry.lastOpened > kept[slot->second].lastOpened) {
            kept[slot->second] = std::move(entry);
        }
    }
    struct Keyed {
        RecentFolderEntry entry;
        std::u32string composed;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(kept.size());
    // The composed key is computed once per entry, not inside the comparator, where sort would
    // recompute it on every comparison.
    for (auto& entry : kept) {
        std::u32string key = composedKey(entry.lastKnownPath);
        keyed.push_back(Keyed{std::move(entry), std::move(key)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        if (x.entry.lastOpened != y.entry.lastOpened) return x.entry.lastOpened > y.entry.lastOpened;
        // Paths differing only in composition get equal keys; paths are unique after the merge
        // above, so the byte comparison then settles the order.
        if (x.composed != y.composed) return x.composed < y.composed;
        if (x.entry.lastKnownPath != y.entry.lastKnownPath) return x.entry.lastKnownPath < y.entry.lastKnownPath;
        return x.entry.id < y.entry.id; // ids are stored upper case
    });
    // A negative maximum keeps nothing, because it is raised to 0 before the cast to size_t.
    const std::size_t limit = static_cast<std::size_t>(std::max(maximumCount, 0));
    if (keyed.size() > limit) keyed.resize(limit);
    std::vector<RecentFolderEntry> result;
    result.reserve(keyed.size());
    for (auto& k : keyed) result.push_back(std::move(k.entry));
    return result;
}

// The old entries with the same path are removed before normalising because normalize alone would
// keep whichever has the later lastOpened, which could be the old entry.
std::vector<RecentFolderEntry> RecentFoldersStore::upsert(RecentFolderEntry entry,
                                                          std::vector<RecentFolderEntry> entries, int maximumCount) {
    std::vector<RecentFolderEntry> list;
    list.reserve(entries.size() + 1);
    const std::string path = entry.lastKnownPath;
    list.push_back(std::move(entry));
    for (auto& e : entries) {
        if (e.lastKnownPath != path) list.push_back(std::move(e));
    }
    return normalize(std::move(list), maximumCount);
}

// The application folder is preferred when it can be ensured, then a private runtime directory; as
// a last resort the application support path is used even though ensuring it failed.
fs::path RecentFoldersStore::defaultStoreURL() {
    if (auto folder = paths::ensureApplicationSupportDirectory()) return *folder / kFileName;
    if (auto runtime = paths::privateRuntimeDirectory()) return *runtime / kFileName;
    return paths::applicationSupportDirectory() / kFileName;
}

// An encoding failure writes nothing. The results of directory creation (0700) and the atomic
// write (0644) are discarded, so a failed save leaves the old file while the in-memory list keeps
// the change.
void RecentFoldersStore::persist() {
    auto bytes = recentfolders::encode(entries_);
    if (!bytes) return;
    if (storeURL_.has_parent_path()) (void)files::createDirectories(storeURL_.parent_path(), 0700);
    (void)files::writeFileAtomically(storeURL_, *bytes, 0644);
}

} // namespace vesk
