/*
 * Checks the stored preset library over a temporary Presets folder and a fake host that supplies
 * the current recipe and records every status post. The service gets three callbacks: the
 * built-ins, a read of the user presets from the folder, and a save that either writes through
 * PresetStore or returns the fixture's failure text. The cases cover saving, blank and lossy names
 * and recipes, failed saves, refresh notices and a missing host. The shipped built-in pack is
 * loaded from compiled-in resources, and collatedNameOrder is checked for case.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Editor/Presets/BuiltInPresets.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// Stands in for the host: recipe() returns current, and each status post is stored as its message
// and expiry.
class FakeLibraryHost final : public PresetLibraryHost {
public:
    EditRecipe current;
    std::vector<std::pair<std::optional<std::string>, std::optional<double>>> posts;
    EditRecipe recipe() const override { return current; }
    // Each post's message and expiry are stored as given, so tests can check both text and
    // lifetime.
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        posts.emplace_back(std::move(message), expiresAfter);
    }
    using StatusPosting::postStatus;
};

struct LibraryFixture : ::testing::Test {
    test::TempDir dir;
    // One built-in preset whose id is stableID("Built"), so the lists can show built-ins ahead of
    // user presets.
    std::vector<Preset> builtIns{Preset(PresetStore::stableID("Built"), "Built", std::string("Why"), EditRecipe())};
    std::optional<std::string> failure;
    std::shared_ptr<FakeLibraryHost> host = std::make_shared<FakeLibraryHost>();
    std::filesystem::path folder() const { return dir / "Presets"; }
    std::unique_ptr<StoredPresetLibraryService> make() {
        auto library = std::make_unique<StoredPresetLibraryService>(
            [this] { return builtIns; }, [this] { return PresetStore::userPresets(folder()); },
            [this](const Preset& p) -> Expected<void, std::string> {
                // When failure is set, the save returns that text without touching the disk, which
                // is how a failed save is simulated.
                if (failure) return unexpected(*failure);
                auto saved = PresetStore::save(p, folder());
                if (!saved) return unexpected(saved.error().description());
                return {};
            });
        // The library is attached to the host before it is handed back, so saveCurrent can read
        // the host's recipe and post status to it.
        library->attach(host);
        return library;
    }
};

TEST_F(LibraryFixture, BlankNamesSaveNothingAndShowNothing) {
    auto library = make();
    library->saveCurrent(" \n\t ");
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(host->posts.empty());
}

TEST_F(LibraryFixture, SavesTheTrimmedNameAndListsItAfterTheBuiltIns) {
    // Files already in the folder show only after a reload.
    PresetStore::save(Preset("AAAAAAAA-0000-4000-8000-000000000000", "zebra", EditRecipe()), folder());
    auto library = make();
    EXPECT_TRUE(library->userPresets().empty());
    host->current.global.contrast = 0.4;
    QSignalSpy changed(library.get(), &PresetLibraryService::presetsChanged);
    library->saveCurrent("  Punchy \n");
    // After the save both files are listed, and Punchy sorts ahead of zebra, so the new preset is
    // at index 0.
    ASSERT_EQ(library->userPresets().size(), 2u);
    EXPECT_EQ(library->userPresets()[0].name, "Punchy");
    EXPECT_EQ(library->userPresets()[0].recipe.global.contrast, 0.4);
    // A preset saved from the current recipe has no why text.
    EXPECT_FALSE(library->userPresets()[0].why);
    EXPECT_EQ(changed.count(), 1);
    const auto all = library->presets();
    // presets() gives the one built-in first and then the two user presets, three in all.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Built");
    ASSERT_EQ(host->posts.size(), 1u);
    EXPECT_EQ(host->posts[0].first, "Saved preset \u201cPunchy\u201d");
    // A successful save posts its message with an expiry of 3.5.
    EXPECT_EQ(host->posts[0].second, 3.5);
}

TEST_F(LibraryFixture, AFailedSaveLeavesTheListsAndItsTextStays) {
    auto library = make();
    library->refresh();
    const auto before = library->presets();
    failure = "disk full";
    library->saveCurrent("Name");
    EXPECT_EQ(library->presets(), before);
    ASSERT_EQ(host->posts.size(), 1u);
    EXPECT_EQ(host->posts[0].first, "Couldn't save preset: disk full");
    // The failure post has no expiry, so its text stays until something replaces it.
    EXPECT_FALSE(host->posts[0].second);
}

TEST_F(LibraryFixture, ALossyRecipeIsRefusedWithTheStoresReason) {
    auto library = make();
    // The hsl value in this JSON can't be fully read, so the decoded recipe carries a decode loss;
    // saving is refused with the store's reason and no folder is made.
    host->current = *EditRecipe::decode(R"({"global": {"hsl": 5}})");
    library->saveCurrent("Lossy");
    ASSERT_EQ(host->posts.size(), 1u);
    EXPECT_NE(host->posts[0].first->find("Couldn't save preset: sidecar data could only be partially read"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(LibraryFixture, EqualListsDoNotNotify) {
    PresetStore::save(Preset("AAAAAAAA-0000-4000-8000-000000000000", "one", EditRecipe()), folder());
    auto library = make();
    QSignalSpy changed(library.get(), &PresetLibraryService::presetsChanged);
    library->refresh();
    // The first refresh goes from an empty list to one preset and notifies once; the second finds
    // an equal list and stays silent.
    EXPECT_EQ(changed.count(), 1);
    library->refresh();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(LibraryFixture, WithoutAHostNothingIsSaved) {
    auto library = make();
    // After the fixture lets go of its host, the save writes no folder.
    host.reset();
    library->saveCurrent("Name");
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST(ShippedPresetPack, LoadsFromTheCompiledInResources) {
    auto pack = BuiltInPresetPack::loadResources(":/presets");
    ASSERT_TRUE(pack) << pack.error().description();
    // The pack is expected to hold between 6 and 10 presets, each with a why text, an id of
    // stableID(name), no decode loss and a recipe that is not identity.
    EXPECT_GE(pack->size(), 6u);
    EXPECT_LE(pack->size(), 10u);
    for (const Preset& p : *pack) {
        EXPECT_TRUE(p.why && !p.why->empty()) << p.name;
        EXPECT_EQ(p.id, PresetStore::stableID(p.name));
        EXPECT_FALSE(p.recipe.decodeLoss()) << p.name;
        EXPECT_FALSE(p.recipe.isIdentity()) << p.name;
    }
    EXPECT_EQ(PresetStore::cachedBuiltIns(), *pack);
    // A resource path with no index fails with missingIndex, not with an empty pack.
    EXPECT_EQ(BuiltInPresetPack::loadResources(":/nowhere").error().kind,
              BuiltInPresetPack::LoadError::Kind::missingIndex);
}

TEST(ShippedPresetPack, AFailedLoadGivesNoBuiltInsInsteadOfStoppingTheProgram) {
    EXPECT_TRUE(BuiltInPresetPack::presetsOrNone(BuiltInPresetPack::loadResources(":/nowhere")).empty());
    // The index names a preset that the reader can't find, since it returns nothing for every
    // name, so the load fails and presetsOrNone gives an empty list.
    auto broken = BuiltInPresetPack::load(R"({"presets": ["gone"]})",
                                          [](const std::string&) { return std::optional<std::string>(); });
    EXPECT_TRUE(BuiltInPresetPack::presetsOrNone(std::move(broken)).empty());
    const std::vector<Preset> one{Preset("AAAAAAAA-0000-4000-8000-000000000000", "x", EditRecipe())};
    // A list that loaded comes back from presetsOrNone unchanged.
    EXPECT_EQ(BuiltInPresetPack::presetsOrNone(one), one);
}

TEST(CollatedNameOrder, IgnoresCase) {
    const auto order = PresetStore::collatedNameOrder();
    // The order returns zero for names equal apart from case, a negative value when the first name
    // sorts earlier and a positive one when it sorts later.
    EXPECT_EQ(order("abc", "ABC"), 0);
    EXPECT_LT(order("apple", "Banana"), 0);
    EXPECT_GT(order("b", "A"), 0);
}

} // namespace
} // namespace vesk
