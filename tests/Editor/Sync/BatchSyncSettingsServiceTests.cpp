// Sync Settings against a stand-in editor: the targets, the status texts of a sync, the
// merge each batch applies, and the remembered sections.

#include <memory>

#include <gtest/gtest.h>

#include "Editor/State/LookPreferences.h"
#include "Editor/Sync/BatchSyncSettingsService.h"
#include "Editor/Sync/FakeSyncHost.h"
#include "Engine/Sync/RecipeSync.h"

namespace vesk::test {
namespace {

using S = RecipeSyncSections;
using Status = FakeSyncHost::Status;
// Status with no lifetime, expected while a sync runs and after any failure; a clean finish
// instead gets StatusLifetime::successInfo.
constexpr std::optional<double> syncStatusStays = std::nullopt;

// Absolute paths under /shoot in the given order; targets are compared as ordered vectors.
std::vector<fs::path> syncPhotos(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(fs::path("/shoot") / n);
    return out;
}

class SyncSettings : public ::testing::Test {
protected:
    // The service is attached to the fake host at construction; both are shared_ptrs so a test can
    // reset the service while the host still holds a batch.
    SyncSettings() { service->attach(host); }
    std::shared_ptr<FakeSyncHost> host = std::make_shared<FakeSyncHost>();
    std::shared_ptr<Preferences> preferences = Preferences::inMemory();
    std::shared_ptr<BatchSyncSettingsService> service = std::make_shared<BatchSyncSettingsService>(preferences);
};

// Targets keep the selection order and leave out only the open photo.
TEST_F(SyncSettings, TargetsAreTheSelectionWithoutTheOpenPhoto) {
    host->selection = syncPhotos({"a.jpg", "b.dng", "c.jpg"});
    host->open = "/shoot/b.dng";
    EXPECT_EQ(service->targets(), syncPhotos({"a.jpg", "c.jpg"}));
    EXPECT_TRUE(service->canSync());
    host->open.reset();
    EXPECT_EQ(service->targets(), host->selection) << "nothing open: every selected photo";
    // Only the open photo selected: nothing to sync, and asking does nothing at all.
    host->selection = syncPhotos({"b.dng"});
    host->open = "/shoot/b.dng";
    EXPECT_FALSE(service->canSync());
    // With no targets, sync neither flushes, posts a status nor starts a batch.
    service->sync(S::all);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_FALSE(service->syncing());
    // Without a host there is nothing either.
    BatchSyncSettingsService orphan(nullptr);
    EXPECT_TRUE(orphan.targets().empty());
    orphan.sync(S::all);
    EXPECT_FALSE(orphan.syncing());
}

TEST_F(SyncSettings, OneTargetFlushesFirstAndSaysSoTwice) {
    host->selection = syncPhotos({"a.jpg", "b.jpg"});
    host->open = "/shoot/a.jpg";
    int syncingSignals = 0;
    QObject::connect(service.get(), &SyncSettingsService::syncingChanged, [&] { ++syncingSignals; });
    service->sync(S::tone);
    // The edit in progress is flushed before the status is posted and the batch starts.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"flush", "status", "batch"}));
    EXPECT_TRUE(service->syncing());
    EXPECT_EQ(host->statuses.back(), (Status{"Syncing settings to 1 photo\u2026", syncStatusStays}));
    ASSERT_EQ(host->batches.size(), 1u);
    EXPECT_EQ(host->batches[0].urls, syncPhotos({"b.jpg"}));
    // completion takes the succeeded count and then the failed count.
    host->batches[0].completion(1, 0);
    EXPECT_FALSE(service->syncing());
    // syncingChanged fires once when the sync starts and once when it ends.
    EXPECT_EQ(syncingSignals, 2);
    EXPECT_EQ(host->statuses.back(), (Status{"Synced settings to 1 photo", StatusLifetime::successInfo}));
}

TEST_F(SyncSettings, FailuresAreCountedAndTheMessageStays) {
    host->selection = syncPhotos({"o.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
    host->open = "/shoot/o.jpg";
    service->sync(S::developLook);
    EXPECT_EQ(host->statuses.back(), (Status{"Syncing settings to 5 photos\u2026", syncStatusStays}));
    // With 5 targets, 3 succeeded and 2 failed give the "3 of 5" text, and the status keeps no
    // lifetime.
    host->batches.at(0).completion(3, 2);
    EXPECT_EQ(host->statuses.back(), (Status{"Synced settings to 3 of 5 photos \u2014 2 failed", syncStatusStays}));
    service->sync(S::developLook);
    host->batches.at(1).completion(5, 0);
    EXPECT_EQ(host->statuses.back(), (Status{"Synced settings to 5 photos", StatusLifetime::successInfo}));
}

TEST_F(SyncSettings, SyncingLastsUntilTheLastOfTwoBatchesCompletes) {
    host->selection = syncPhotos({"o.jpg", "1.jpg"});
    host->open = "/shoot/o.jpg";
    service->sync(S::tone);
    service->sync(S::color);
    host->batches.at(0).completion(1, 0);
    EXPECT_TRUE(service->syncing()) << "the second batch is still writing";
    host->batches.at(1).completion(1, 0);
    EXPECT_FALSE(service->syncing());
}

// The batch op applies the recipe captured at the call, so the later exposure edit never reaches
// targets.
TEST_F(SyncSettings, TheOperationMergesTheRecipeAsItWasAtTheCall) {
    host->selection = syncPhotos({"o.jpg", "1.dng"});
    host->open = "/shoot/o.jpg";
    host->current.global.exposureEV = 1;
    host->current.rawParams.exposureEV = 2; // a JPEG's RAW settings never travel
    const EditRecipe source = host->current;
    service->sync(S::tone | S::rawParams);
    host->current.global.exposureEV = -3; // edited after the call
    EditRecipe target;
    target.global.contrast = 0.4;
    EditRecipe merged = target;
    host->batches.at(0).op(merged);
    // The open photo is a JPEG, so rawParams is dropped from the sections and the RAW flag passed
    // to merge is false.
    EXPECT_EQ(merged, RecipeSync::merge(target, source, S::tone, false));
    EXPECT_EQ(merged.global.exposureEV, 1);
    EXPECT_EQ(merged.rawParams.exposureEV, 0);
    // Twice gives the same recipe: the editor may apply a change the writer also wrote.
    EditRecipe twice = merged;
    host->batches.at(0).op(twice);
    EXPECT_EQ(twice, merged);
    // A RAW source brings its RAW settings.
    host->openIsRaw = true;
    // Once the open photo is RAW, the rawParams section carries its RAW exposure of 2.
    service->sync(S::rawParams);
    EditRecipe fromRaw;
    host->batches.at(1).op(fromRaw);
    EXPECT_EQ(fromRaw.rawParams.exposureEV, 2);
}

TEST_F(SyncSettings, TheChosenSectionsAreRemembered) {
    struct Case {
        const char* name;
        std::optional<PreferenceValue> stored;
        std::int64_t expected;
    };
    // Any stored value that is not an int64 falls back to developLook, while zero and bits above
    // the known sections are kept as stored.
    const Case cases[] = {
        {"missing", std::nullopt, S::developLook.rawValue},
        {"a string", PreferenceValue(std::string("23")), S::developLook.rawValue},
        {"a number of another kind", PreferenceValue(2.0), S::developLook.rawValue},
        {"zero", PreferenceValue(std::int64_t{0}), 0},
        {"bits above the sections", PreferenceValue(std::int64_t{0x30001}), 0x30001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)preferences->remove(SyncSectionsPreference::key);
        if (c.stored) { ASSERT_TRUE(preferences->set(SyncSectionsPreference::key, *c.stored)); }
        EXPECT_EQ(service->lastSections(), S(c.expected));
    }
    service->setLastSections(S::tone | S::crop);
    // tone | crop is stored as 0x101.
    EXPECT_EQ(preferences->value(SyncSectionsPreference::key), PreferenceValue(std::int64_t{0x101}));
    // Without preferences the sections live only in memory, starting from developLook.
    BatchSyncSettingsService memoryOnly(nullptr);
    EXPECT_EQ(memoryOnly.lastSections(), S::developLook);
    memoryOnly.setLastSections(S());
    EXPECT_EQ(memoryOnly.lastSections(), S());
}

TEST_F(SyncSettings, ACompletionAfterTheServiceIsGoneDoesNothing) {
    host->selection = syncPhotos({"o.jpg", "1.jpg"});
    host->open = "/shoot/o.jpg";
    service->sync(S::tone);
    service.reset();
    const auto before = host->statuses.size();
    // A completion after the service is gone posts no status.
    host->batches.at(0).completion(1, 0);
    EXPECT_EQ(host->statuses.size(), before);
}

} // namespace
} // namespace vesk::test
