/*
 * Drives RecentFoldersStore through StoreFixture, where probe jobs wait until settle or runAll and
 * the main queue runs only when told. Each test can therefore look at the store between a request
 * and its answer. Recording writes the file at once and republishes items, and load reads the file
 * back. Availability and open access come from probe jobs whose answers land on the main queue
 * under a time limit. Folder identity follows canonical paths compared as bytes, and normalize and
 * upsert are checked directly as static functions. The last tests use the live services, the
 * default location and a real serial queue.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Editor/Library/RecentFoldersFile.h"
#include "Editor/Library/RecentFoldersStore.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "RecentFoldersTestSupport.h"
#include "Platform/Foundation/Uuid.h"

using namespace vesk;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Collects each entry's lastKnownPath in order, so whole lists compare in one expectation.
std::vector<std::string> paths(const std::vector<RecentFolderEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.lastKnownPath);
    return out;
}

// Builds an entry with no bookmark at the given second, for feeding normalize and upsert directly.
RecentFolderEntry entry(std::string id, std::string path, long long seconds) {
    return RecentFolderEntry{std::move(id), std::nullopt, std::move(path), at(seconds)};
}

} // namespace

TEST(RecentFoldersStore, RecordWritesTheFileAndPublishesAvailableItems) {
    StoreFixture f;
    const fs::path shoot = f.folder("Shoot");
    // record sets the fixture clock to this second, records the open, and settles the probe jobs.
    f.record(shoot, 1741944413);
    ASSERT_EQ(f.store->entries().size(), 1u);
    const RecentFolderEntry e = f.store->entries()[0];
    EXPECT_EQ(e.lastKnownPath, shoot.native());
    // With the live services the bookmark holds the path itself, so it equals the recorded path.
    EXPECT_EQ(e.bookmarkData, std::optional<std::string>(shoot.native()));
    // Canonicalising the id returns it unchanged, so the stored id is already in canonical
    // upper-case form.
    EXPECT_EQ(canonicalUuidString(e.id), std::optional<std::string>(e.id)); // upper case
    ASSERT_EQ(f.store->items().size(), 1u);
    EXPECT_TRUE(f.store->items()[0].isAvailable());
    EXPECT_EQ(f.store->items()[0].displayName(), "Shoot");
    // pathLabel is the parent folder, here the temporary directory.
    EXPECT_EQ(f.store->items()[0].pathLabel(), f.dir.path().native());

    const std::string text = readFile(f.storeFile());
    auto expected = recentfolders::encode(f.store->entries());
    ASSERT_TRUE(expected);
    // The file is exactly what encode gives for the current entries, so store and format agree
    // byte for byte.
    EXPECT_EQ(text, *expected);
    EXPECT_NE(text.find("\"lastOpened\": \"2025-03-14T09:26:53Z\""), std::string::npos);

    // A fresh store reads the same list back.
    f.reopen();
    f.store->load();
    f.settle();
    ASSERT_EQ(f.store->entries().size(), 1u);
    EXPECT_EQ(f.store->entries()[0].id, e.id);
    EXPECT_TRUE(f.store->items()[0].isAvailable());
}

TEST(RecentFoldersStore, AFolderWhoseNameIsNotUtf8IsTheSameFolderAfterAReload) {
    StoreFixture f;
    // A folder name with Latin-1 and 0xFF bytes, which is not valid UTF-8.
    const fs::path odd = f.folder("Caf\xE9 \xFF");
    f.record(odd, 100);
    ASSERT_EQ(f.store->entries().size(), 1u);
    const std::string id = f.store->entries()[0].id;

    f.reopen();
    f.store->load();
    f.settle();
    ASSERT_EQ(f.store->entries().size(), 1u);
    // The path comes back with its exact bytes through the lastKnownPathBytes key, so the folder
    // is still found.
    EXPECT_EQ(f.store->entries()[0].lastKnownPath, odd.native());
    EXPECT_TRUE(f.store->items()[0].isAvailable());

    // Matching the reloaded entry by its bytes keeps a single entry with the same id.
    f.record(odd, 200); // opened again after the reload
    ASSERT_EQ(f.store->entries().size(), 1u) << "no second entry for the same folder";
    EXPECT_EQ(f.store->entries()[0].id, id);
}

TEST(RecentFoldersStore, RecordingTheSameFolderAgainKeepsItsId) {
    StoreFixture f;
    const fs::path shoot = f.folder("Shoot");
    const fs::path other = f.folder("Other");
    // The alias link, and later a path with dot segments, reach the same folder as shoot.
    fs::create_symlink(shoot, f.dir / "alias");
    f.record(shoot, 100);
    const std::string id = f.store->entries()[0].id;
    f.record(other, 200);
    f.record(f.dir / "alias", 300); // through a link
    ASSERT_EQ(f.store->entries().size(), 2u);
    // As the newest, the re-recorded folder is entries()[0]; it kept its first id while taking the
    // new time.
    EXPECT_EQ(f.store->entries()[0].id, id);
    EXPECT_EQ(f.store->entries()[0].lastOpened, at(300));
    // The bookmark is replaced by one made from the spelling just opened, the alias.
    EXPECT_EQ(f.store->entries()[0].bookmarkData, std::optional<std::string>((f.dir / "alias").native()));
    f.record(f.dir / "Other/../Shoot/.", 400); // with dot and dot-dot
    EXPECT_EQ(f.store->entries().size(), 2u);
    EXPECT_EQ(f.store->entries()[0].id, id);
    EXPECT_EQ(f.store->entries()[0].lastOpened, at(400));
}

TEST(RecentFoldersStore, EleventhFolderDropsTheOldest) {
    StoreFixture f;
    // Folders F0 to F10 are recorded at seconds 1000 to 1010; the cap of ten drops F0, the oldest.
    for (int k = 0; k < 11; ++k) f.record(f.folder(std::string("F").append(std::to_string(k))), 1000 + k);
    ASSERT_EQ(f.store->entries().size(), 10u);
    // Newest first: F10 leads and F1 is the oldest kept.
    EXPECT_EQ(fs::path(f.store->entries().front().lastKnownPath).filename(), "F10");
    EXPECT_EQ(fs::path(f.store->entries().back().lastKnownPath).filename(), "F1");
    auto onDisk = recentfolders::decode(readFile(f.storeFile()));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), 10u);
}

TEST(RecentFoldersStore, ZeroOrNegativeCapKeepsNothing) {
    for (int cap : {0, -3}) {
        StoreFixture f(cap);
        // A cap below one is reported as zero.
        EXPECT_EQ(f.store->maximumCount(), 0);
        f.record(f.folder("Shoot"), 100);
        EXPECT_TRUE(f.store->entries().empty());
        // A record with a zero cap still writes the file, holding an empty array.
        EXPECT_EQ(readFile(f.storeFile()), "[]");
    }
}

TEST(RecentFoldersStore, MissingOrDamagedFileLoadsEmptyWithoutWriting) {
    StoreFixture f;
    f.store->load();
    // With no file, load yields no items and creates no file.
    f.settle();
    EXPECT_TRUE(f.store->items().empty());
    EXPECT_FALSE(fs::exists(f.storeFile()));

    f.dir.write("support/recent-folders.json", "{\"not\": \"an array\"}");
    f.store->load();
    EXPECT_TRUE(f.store->entries().empty());
    // The unreadable file leaves the list empty and is not overwritten.
    EXPECT_EQ(readFile(f.storeFile()), "{\"not\": \"an array\"}");

    // A folder where the file should be, or a FIFO: not read, no hang.
    fs::remove(f.storeFile());
    // A FIFO stands in place of the file. Opening it for reading would wait for a writer, so load
    // must return without reading it.
    ASSERT_EQ(::mkfifo(f.storeFile().c_str(), 0600), 0);
    f.store->load();
    EXPECT_TRUE(f.store->entries().empty());
}

TEST(RecentFoldersStore, OneBadEntryDoesNotLoseTheOthers) {
    StoreFixture f;
    const fs::path a = f.folder("A");
    const fs::path b = f.folder("B");
    // The second entry lacks lastOpened, so decoding drops it alone.
    f.dir.write("support/recent-folders.json",
                "[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"lastKnownPath\":\"" + a.native() +
                    "\",\"lastOpened\":\"2025-03-14T09:26:53Z\"},"
                    "{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E50\",\"lastKnownPath\":\"" +
                    b.native() + "\"}]");
    f.store->load();
    f.settle();
    EXPECT_EQ(paths(f.store->entries()), std::vector<std::string>{a.native()});
    ASSERT_EQ(f.store->items().size(), 1u);
    EXPECT_TRUE(f.store->items()[0].isAvailable());
}

TEST(RecentFoldersStore, NormalizeTable) {
    const std::string idA = "00000000-0000-4000-8000-00000000000A";
    const std::string idB = "00000000-0000-4000-8000-00000000000B";
    const std::string idC = "00000000-0000-4000-8000-00000000000C";
    // Duplicates: the later time wins; on equal times the first stays.
    auto later = RecentFoldersStore::normalize({entry(idA, "/p", 10), entry(idB, "/p", 20)}, 10);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].id, idB);
    // For the same path and the same time, the first in input order stays.
    auto tie = RecentFoldersStore::normalize({entry(idA, "/p", 10), entry(idB, "/p", 10)}, 10);
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].id, idA);
    // Empty paths go; equal times order by path, then id.
    auto sorted = RecentFoldersStore::normalize(
        {entry(idC, "/b", 5), entry(idB, "/a", 5), entry(idA, "", 9), entry(idA, "/c", 7), entry(idA, "/b2", 5)}, 10);
    EXPECT_EQ(paths(sorted), (std::vector<std::string>{"/c", "/a", "/b", "/b2"}));
    // The second path adds a combining accent, so the two paths differ in bytes and are not
    // duplicates.
    auto byId = RecentFoldersStore::normalize({entry(idB, "/x", 5), entry(idA, "/x\xCC\x81", 5)}, 10);
    EXPECT_EQ(byId.size(), 2u);
    // The cap keeps the first two after sorting, and a negative cap keeps none.
    EXPECT_EQ(RecentFoldersStore::normalize(sorted, 2).size(), 2u);
    EXPECT_TRUE(RecentFoldersStore::normalize(sorted, -1).empty());
}

TEST(RecentFoldersStore, IdentityIsBytesAndNormalisationOnlySorts) {
    // "é" composed (NFC) and decomposed (NFD) are two different folders on Linux.
    const std::string nfc = "/photos/caf\xC3\xA9";
    const std::string nfd = "/photos/cafe\xCC\x81";
    auto both = RecentFoldersStore::normalize(
        {entry("00000000-0000-4000-8000-000000000002", nfd, 5), entry("00000000-0000-4000-8000-000000000001", nfc, 5)},
        10);
    ASSERT_EQ(both.size(), 2u);
    // Equal under NFC, so the sort falls back to bytes: "cafe..." (0x65) before "caf\xC3" (0xC3).
    EXPECT_EQ(both[0].lastKnownPath, nfd);
    // Sorting uses NFC: "cafe\xCC\x81x" composes to "caf\u00E9x", which sorts after "cafz".
    auto sorted = RecentFoldersStore::normalize({entry("00000000-0000-4000-8000-000000000001", "/cafe\xCC\x81x", 5),
                                                 entry("00000000-0000-4000-8000-000000000002", "/cafz", 5)},
                                                10);
    EXPECT_EQ(paths(sorted), (std::vector<std::string>{"/cafz", "/cafe\xCC\x81x"}));
    // upsert replaces the entry whose path is byte-equal to the NFC one and moves it to the front
    // at second 9; the NFD entry stays.
    auto upserted = RecentFoldersStore::upsert(entry("00000000-0000-4000-8000-000000000003", nfc, 9), both, 10);
    EXPECT_EQ(upserted.size(), 2u); // replaced the NFC entry only
    EXPECT_EQ(upserted[0].id, "00000000-0000-4000-8000-000000000003");
}

TEST(RecentFoldersStore, RemoveRewritesAndRefreshes) {
    StoreFixture f;
    f.record(f.folder("A"), 100);
    f.record(f.folder("B"), 200);
    const std::string before = readFile(f.storeFile());
    int entrySignals = 0;
    QObject::connect(f.store.get(), &RecentFoldersStore::entriesChanged, [&] { ++entrySignals; });
    // The file is deleted so that the next call's rewrite can be seen.
    fs::remove(f.storeFile());
    // Removing an id that is not listed still rewrites the file and emits entriesChanged once.
    f.store->remove("00000000-0000-4000-8000-0000000000FF"); // not listed
    f.settle();
    EXPECT_EQ(entrySignals, 1);
    EXPECT_EQ(readFile(f.storeFile()), before);
    // Entries are newest first, so index 1 is A, recorded at second 100.
    const std::string idA = f.store->entries()[1].id;
    f.store->remove(idA);
    f.settle();
    EXPECT_EQ(f.store->entries().size(), 1u);
    EXPECT_EQ(f.store->items().size(), 1u);
    // The file, the entries and the items all drop A together.
    EXPECT_EQ(recentfolders::decode(readFile(f.storeFile()))->size(), 1u);
}

TEST(RecentFoldersStore, DeletedFolderBecomesUnavailable) {
    StoreFixture f;
    const fs::path gone = f.folder("Gone");
    f.record(gone, 100);
    fs::remove(gone);
    // refreshAvailability only launches a probe job; items keep their last known state until
    // settle runs it.
    f.store->refreshAvailability();
    EXPECT_TRUE(f.store->items()[0].isAvailable()); // last known, until the probe answers
    EXPECT_TRUE(f.store->isProbingAvailability());
    f.settle();
    EXPECT_FALSE(f.store->items()[0].isAvailable());
    EXPECT_FALSE(f.store->isProbingAvailability());
    // An unavailable folder stays in the list; here only remove would take it out.
    EXPECT_EQ(f.store->entries().size(), 1u); // stays until removed
}

TEST(RecentFoldersStore, MovedFolderStaysAvailableThroughItsBookmark) {
    StoreFixture f;
    const fs::path old = f.folder("Old");
    const fs::path moved = f.dir / "Moved";
    // Every bookmark resolves to the moved folder and reports it stale.
    f.services.resolveBookmark = [&](const std::string&) -> std::optional<ResolvedBookmark> {
        return ResolvedBookmark{moved, true};
    };
    // reopen is needed for the store to take the changed services, since the fixture passes them
    // in when the store is built.
    f.reopen();
    f.record(old, 100);
    fs::rename(old, moved);
    f.store->refreshAvailability();
    f.settle();
    ASSERT_EQ(f.store->items().size(), 1u);
    // The item shows where the bookmark now points, while its name still comes from the last known
    // path.
    EXPECT_EQ(f.store->items()[0].resolvedURL, moved);
    EXPECT_EQ(f.store->items()[0].displayName(), "Old");
    std::optional<RecentFolderAccess> granted;
    f.store->beginAccessForOpen(f.store->entries()[0].id, [&](std::optional<RecentFolderAccess> a) { granted = a; });
    f.settle();
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->url(), moved);
    granted->end();
    // The Old folder is gone, so the moved path is not the recorded folder and recording it adds a
    // second entry, at the front as the newest.
    f.record(granted->url(), 200); // the new path is a new entry at the front
    ASSERT_EQ(f.store->entries().size(), 2u);
    EXPECT_EQ(f.store->entries()[0].lastKnownPath, moved.native());
}

TEST(RecentFoldersStore, AccessForOpen) {
    StoreFixture f;
    int starts = 0, stops = 0;
    bool startAnswer = true;
    f.services.startAccess = [&](const fs::path&) {
        ++starts;
        return startAnswer;
    };
    f.services.stopAccess = [&](const fs::path&) { ++stops; };
    // reopen gives the store the counting start and stop hooks.
    f.reopen();
    const fs::path shoot = f.folder("Shoot");
    f.record(shoot, 100);
    const std::string id = f.store->entries()[0].id;
    // The counters are reset, dropping whatever the record's own probe did.
    starts = stops = 0;

    std::vector<std::optional<RecentFolderAccess>> answers;
    auto collect = [&](std::optional<RecentFolderAccess> a) { answers.push_back(std::move(a)); };
    f.store->beginAccessForOpen(id, collect);
    // The callback is not called inside beginAccessForOpen; the answer is posted to the main
    // queue.
    EXPECT_TRUE(answers.empty()); // answers later, on the main queue
    f.settle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->url(), shoot); // the bookmark's candidate; the path is the same folder
    EXPECT_EQ(starts, 1);
    // The grant keeps its access open; stop runs only when the holder calls end.
    EXPECT_EQ(stops, 0); // left open for the holder
    answers[0]->end();
    EXPECT_EQ(stops, 1);

    // Unknown id: nothing, no refresh.
    f.store->beginAccessForOpen("00000000-0000-4000-8000-0000000000FF", collect);
    f.settle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1]);

    // A start that reports false: still granted, and ending it calls nothing.
    startAnswer = false;
    f.store->beginAccessForOpen(id, collect);
    f.settle();
    ASSERT_TRUE(answers[2]);
    // A start that returned false needs no stop, so end leaves the stop count unchanged.
    EXPECT_FALSE(answers[2]->needsStop());
    const int stopsBefore = stops;
    answers[2]->end();
    EXPECT_EQ(stops, stopsBefore);

    // A folder that no longer exists: nothing, and its row becomes unavailable.
    startAnswer = true;
    fs::remove(shoot);
    starts = stops = 0;
    // With the folder gone, each candidate the probe starts is stopped again, the answer is empty,
    // and the row turns unavailable.
    f.store->beginAccessForOpen(id, collect);
    f.settle();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers[3]);
    EXPECT_EQ(starts, stops); // every started candidate was stopped
    EXPECT_FALSE(f.store->items()[0].isAvailable());
}

TEST(RecentFoldersStore, SameFolderTest) {
    StoreFixture f;
    const fs::path shoot = f.folder("Shoot");
    fs::create_symlink(shoot, f.dir / "alias");
    EXPECT_TRUE(f.store->refersToSameFolder(shoot, f.dir / "alias"));
    EXPECT_TRUE(f.store->refersToSameFolder(shoot, f.dir / "Shoot/../Shoot/"));
    EXPECT_FALSE(f.store->refersToSameFolder(shoot, f.folder("Other")));
    // Two empty paths are not treated as the same folder.
    EXPECT_FALSE(f.store->refersToSameFolder(fs::path(), fs::path()));
}

// A probe stuck on a dead mount: the time limit answers "unavailable", the open screen
// never waits, a second refresh joins the stuck probe, and its late answer is ignored.
TEST(RecentFoldersStore, ProbesHaveATimeLimit) {
    // The first record settles its probes, so the folder is known to be available.
    StoreFixture f;
    const fs::path shoot = f.folder("Shoot");
    f.record(shoot, 100);
    ASSERT_TRUE(f.store->items()[0].isAvailable());

    f.reopen(); // a fresh store knows nothing of availability yet
    f.store->load();
    EXPECT_EQ(f.jobs.pending(), 1u); // the probe waits, as if stuck in the kernel
    ASSERT_EQ(f.store->items().size(), 1u);
    // Before any probe answers, the fresh store shows the entry as unavailable.
    EXPECT_FALSE(f.store->items()[0].isAvailable());
    f.store->refreshAvailability();
    EXPECT_EQ(f.jobs.pending(), 1u); // joined, not launched again
    // Advancing the main queue's clock by the time limit fires the deadline, which ends probing
    // and leaves the row unavailable.
    f.mainQueue.advance(RecentFoldersStore::defaultProbeTimeLimit);
    EXPECT_FALSE(f.store->isProbingAvailability());
    EXPECT_FALSE(f.store->items()[0].isAvailable());

    // The stuck probe finally answers: too late to change anything.
    f.jobs.runAll();
    f.mainQueue.runReady();
    EXPECT_FALSE(f.store->items()[0].isAvailable());

    // An access probe that answers too late is ended at once: every start is matched
    // by exactly one stop.
    int starts = 0, stops = 0;
    // Every start succeeds and is counted, so each start must be matched by a stop.
    f.services.startAccess = [&](const fs::path&) { return ++starts > 0; };
    f.services.stopAccess = [&](const fs::path&) { ++stops; };
    f.reopen();
    f.store->load();
    f.settle();
    std::vector<std::optional<RecentFolderAccess>> answers;
    // Of two opens in a row, the second is refused at once with an empty answer while the first
    // probe is still pending.
    f.store->beginAccessForOpen(f.store->entries()[0].id, [&](auto a) { answers.push_back(a); });
    f.store->beginAccessForOpen(f.store->entries()[0].id, [&](auto a) { answers.push_back(a); }); // double click
    f.mainQueue.runReady();
    ASSERT_EQ(answers.size(), 1u); // the second is refused while the first runs
    EXPECT_FALSE(answers[0]);
    // The pending access probe hits its time limit and answers empty.
    f.mainQueue.advance(RecentFoldersStore::defaultProbeTimeLimit);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1]);
    f.settle(); // the late access probe and the refresh after the refusal run now
    EXPECT_EQ(answers.size(), 2u);
    // The count of 3 is load's refresh, the late access probe and a refresh launched after the
    // refusal, each stopped again.
    EXPECT_EQ(starts, 3); // load's refresh, the late access, the refresh after the refusal
    EXPECT_EQ(starts, stops);
}

TEST(RecentFoldersStore, DestroyedStoreEndsALateAccess) {
    StoreFixture f;
    int starts = 0, stops = 0;
    f.services.startAccess = [&](const fs::path&) { return ++starts > 0; };
    f.services.stopAccess = [&](const fs::path&) { ++stops; };
    f.reopen();
    f.record(f.folder("Shoot"), 100);
    bool called = false;
    f.store->beginAccessForOpen(f.store->entries()[0].id, [&](auto) { called = true; });
    // The store is destroyed while its access probe waits; the probe then runs and the main queue
    // drains.
    f.store.reset();
    f.jobs.runAll();
    f.mainQueue.runUntilIdle();
    // The callback is not called after destruction, and the access the late probe started is
    // stopped, so starts equal stops.
    EXPECT_FALSE(called);
    EXPECT_GT(starts, 1);
    EXPECT_EQ(starts, stops);
}

TEST(RecentFoldersStore, DefaultLocationIsTheApplicationFolder) {
    TempDir dir; // points XDG_DATA_HOME inside itself
    const fs::path url = RecentFoldersStore::defaultStoreURL();
    // The default file sits in a Vesk folder under XDG_DATA_HOME, and looking it up creates that
    // folder.
    EXPECT_EQ(url, dir / "home/.local/share/Vesk/recent-folders.json");
    EXPECT_TRUE(fs::is_directory(url.parent_path()));
}

TEST(RecentFoldersServices, LiveOperations) {
    TempDir dir;
    const auto live = RecentFoldersServices::live();
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    // canonicalPath brings the link with a trailing slash and the dot and dot-dot segments to the
    // same result. An empty path gives an empty string, and a path that does not exist still
    // yields a non-empty one.
    EXPECT_EQ(live.canonicalPath(dir / "link/"), live.canonicalPath(dir / "real"));
    EXPECT_EQ(live.canonicalPath(dir / "real/../real/."), live.canonicalPath(dir / "real"));
    EXPECT_EQ(live.canonicalPath(fs::path()), "");
    EXPECT_FALSE(live.canonicalPath(dir / "missing/x").empty());
    auto bookmark = live.createBookmark(dir / "link");
    ASSERT_TRUE(bookmark);
    auto resolved = live.resolveBookmark(*bookmark);
    ASSERT_TRUE(resolved);
    // The bookmark resolves to the link path it was made from, not to its target, and is not
    // stale.
    EXPECT_EQ(resolved->url, dir / "link");
    EXPECT_FALSE(resolved->isStale);
    // A relative path is not accepted as a bookmark.
    EXPECT_FALSE(live.resolveBookmark("relative/path"));
    EXPECT_TRUE(live.startAccess(dir / "real"));
    EXPECT_TRUE(live.isReachableDirectory(dir / "link"));
    EXPECT_FALSE(live.isReachableDirectory(dir / "missing"));
    // A regular file is not a reachable directory; write returns the path of the file it created.
    EXPECT_FALSE(live.isReachableDirectory(dir.write("file", "x")));
}

TEST(RecentFolderEntry, DerivedTexts) {
    // With no resolved location the item is unavailable; displayName is the last component and
    // pathLabel is the parent.
    RecentFolderItem item{entry("00000000-0000-4000-8000-000000000001", "/home/a/Shoot", 0), std::nullopt};
    EXPECT_EQ(item.displayName(), "Shoot");
    EXPECT_EQ(item.pathLabel(), "/home/a");
    EXPECT_FALSE(item.isAvailable());
    RecentFolderItem root{entry("00000000-0000-4000-8000-000000000001", "/", 0), std::nullopt};
    // The root is its own name and label, and a top-level folder's label is the root.
    EXPECT_EQ(root.displayName(), "/");
    EXPECT_EQ(root.pathLabel(), "/");
    RecentFolderItem top{entry("00000000-0000-4000-8000-000000000001", "/top", 0), std::nullopt};
    EXPECT_EQ(top.pathLabel(), "/");
}

// Probes on a real thread (a serial queue standing in for the detached threads), with
// the queue's sync() as the barrier.
TEST(RecentFoldersStore, ProbesOnARealThread) {
    // sync on the probe queue waits for every queued probe to finish, and runReady then delivers
    // their answers.
    TempDir dir;
    ManualMainQueue mainQueue;
    SerialQueue probes("vesk.probe.test");
    JobLauncher launcher = [&probes](std::function<void()> job) { probes.async(std::move(job)); };
    RecentFoldersStore store(mainQueue, dir / "recent-folders.json", 10, RecentFoldersServices::live(), launcher);
    std::filesystem::create_directories(dir / "A");
    std::filesystem::create_directories(dir / "B");
    store.recordSuccessfulOpen(dir / "A");
    store.recordSuccessfulOpen(dir / "B");
    std::filesystem::remove(dir / "A");
    store.refreshAvailability(); // the probes of the two records may or may not have seen A
    std::optional<RecentFolderAccess> access;
    // entries()[0] is B, the folder recorded last.
    store.beginAccessForOpen(store.entries()[0].id, [&](std::optional<RecentFolderAccess> a) { access = a; });
    ASSERT_TRUE(probes.sync([] {}));
    mainQueue.runReady();
    ASSERT_TRUE(access);
    EXPECT_EQ(access->url(), dir / "B");
    access->end();
    // B, the newer entry, is first and available; A was deleted and is unavailable once all probes
    // have answered.
    ASSERT_EQ(store.items().size(), 2u);
    EXPECT_TRUE(store.items()[0].isAvailable());
    EXPECT_FALSE(store.items()[1].isAvailable());
    probes.shutdown();
}
