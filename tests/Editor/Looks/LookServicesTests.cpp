// The look services against a stand-in editor: the look clipboard and Quick Finish,
// and the easy look selection's precedence.

#include <memory>

#include <gtest/gtest.h>

#include "Editor/Looks/BatchLookClipboardService.h"
#include "Editor/Looks/EasyLookSelection.h"
#include "Editor/Looks/FakeLookHost.h"
#include "Editor/Looks/StarterLookQuickFinishService.h"
#include "Editor/State/LookPreferences.h"

namespace vesk::test {
namespace {

using Status = FakeLookHost::Status;
// Stands for a status posted with no lifetime, so the case tables can show such a message as
// staying.
constexpr std::optional<double> stays = std::nullopt;

// Keeps the order of the names, because the batch checks compare URL lists element by element.
std::vector<fs::path> shootPhotos(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(fs::path("/shoot") / n);
    return out;
}

// --- Look clipboard --------------------------------------------------------------

class LookClipboard : public ::testing::Test {
protected:
    // Attaches in the constructor, so each test starts with the service already wired to a fresh
    // host.
    LookClipboard() { service->attach(host); }
    std::shared_ptr<FakeLookHost> host = std::make_shared<FakeLookHost>();
    std::shared_ptr<BatchLookClipboardService> service = std::make_shared<BatchLookClipboardService>();

    // Copies a look that has both a global value (0.3) and a RAW value (0.7), then clears the
    // recipe, calls and statuses so the checks that follow see only the paste's effects.
    void copyLook() {
        host->current.global.saturation = 0.3;
        host->current.rawParams.exposureEV = 0.7;
        service->copy();
        host->current = EditRecipe();
        host->calls.clear();
        host->statuses.clear();
    }
};

// Without a copied look, neither paste path flushes, posts a status or writes anything.
TEST_F(LookClipboard, NothingHappensBeforeACopy) {
    host->shown = shootPhotos({"a.jpg"});
    host->open = "/shoot/a.jpg";
    service->paste();
    service->pasteToAllShown();
    EXPECT_TRUE(host->calls.empty());
    EXPECT_FALSE(service->hasCopiedLook());
}

TEST_F(LookClipboard, CopyAndPasteOnTheOpenPhoto) {
    int notices = 0;
    // Counts copiedLookChanged; copying the identical look a second time must not emit again, so
    // the count stays at 1.
    QObject::connect(service.get(), &LookClipboardService::copiedLookChanged, [&] { ++notices; });
    host->current.global.saturation = 0.3;
    service->copy();
    EXPECT_TRUE(service->hasCopiedLook());
    EXPECT_EQ(host->statuses.back(), (Status{"Copied develop settings", StatusLifetime::successInfo}));
    service->copy(); // the same look again
    EXPECT_EQ(notices, 1);
    host->current = EditRecipe();
    // Gives the target a crop value before the paste, to show the paste leaves the crop alone.
    host->current.crop.straightenDegrees = 2;
    service->paste();
    EXPECT_EQ(host->current.global.saturation, 0.3);
    EXPECT_EQ(host->current.crop.straightenDegrees, 2) << "the photo keeps its crop";
    EXPECT_EQ(host->undoSteps, 1);
    EXPECT_EQ(host->statuses.back(), (Status{"Pasted develop settings", StatusLifetime::appliedStep}));
}

// The open photo is changed in place, not in a batch. The other four are split into a RAW batch
// and a non-RAW batch, and the status counts all five photos.
TEST_F(LookClipboard, PasteToAllShownWritesRawPhotosFirstAndCountsEveryPhoto) {
    copyLook();
    host->shown = shootPhotos({"1.DNG", "2.jpg", "open.jpg", "3.nef", "4.cr2"});
    host->open = "/shoot/open.jpg";
    struct Case {
        const char* name;
        int rawFailed;
        Status final;
    };
    const Case cases[] = {
        {"all written", 0, {"Applied the look to 5 photos", StatusLifetime::successInfo}},
        {"one failed", 1, {"Applied the look to 4 of 5 photos \u2014 1 failed", stays}},
    };
    // Each case resets the host's record and recipe, so the two runs are checked independently
    // over the same copied look.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->calls.clear();
        host->batches.clear();
        host->undoSteps = 0;
        host->current = EditRecipe();
        service->pasteToAllShown();
        EXPECT_EQ(host->calls,
                  (std::vector<std::string>{"flush", "applyToCurrent", "update", "status", "batch", "batch"}));
        EXPECT_EQ(host->undoSteps, 1);
        EXPECT_EQ(host->current.global.saturation, 0.3);
        EXPECT_EQ(host->statuses.back(), (Status{"Applying the look to 5 photos\u2026", stays}));
        ASSERT_EQ(host->batches.size(), 2u);
        // The RAW batch comes first and keeps the shown order; open.jpg is in neither batch.
        EXPECT_EQ(host->batches[0].urls, shootPhotos({"1.DNG", "3.nef", "4.cr2"}));
        EXPECT_EQ(host->batches[1].urls, shootPhotos({"2.jpg"}));
        // The RAW batch takes the look's RAW settings, the other one the defaults.
        EditRecipe raw, other;
        // Starts both at -1 so the ops show their effect: the RAW op sets 0.7, the other op resets
        // the RAW settings to their defaults.
        raw.rawParams.exposureEV = other.rawParams.exposureEV = -1;
        host->batches[0].op(raw);
        host->batches[1].op(other);
        EXPECT_EQ(raw.rawParams.exposureEV, 0.7);
        EXPECT_EQ(other.rawParams, RAWParams());
        EXPECT_EQ(other.global.saturation, 0.3);
        // Completion takes (written, failed). In "one failed" the RAW batch reports 2 written and
        // 1 failed; with the open photo and the JPEG, 1 + 2 + 1 = 4 of 5.
        host->batches[0].completion(3 - c.rawFailed, c.rawFailed);
        // The progress message stays until every queued batch has reported.
        EXPECT_EQ(host->statuses.back().text, "Applying the look to 5 photos\u2026") << "one batch is still writing";
        host->batches[1].completion(1, 0);
        EXPECT_EQ(host->statuses.back(), c.final);
    }
}

// When the open photo is not among the shown ones it is neither changed nor given an undo step,
// and with no RAW file only one batch is queued, holding both JPEGs.
TEST_F(LookClipboard, TheOpenPhotoFilteredOutIsLeftAlone) {
    copyLook();
    host->shown = shootPhotos({"1.jpg", "2.jpg"});
    host->open = "/shoot/hidden.jpg";
    service->pasteToAllShown();
    EXPECT_EQ(host->undoSteps, 0);
    EXPECT_EQ(host->current, EditRecipe());
    ASSERT_EQ(host->batches.size(), 1u);
    EXPECT_EQ(host->batches[0].urls, host->shown);
    host->batches[0].completion(2, 0);
    EXPECT_EQ(host->statuses.back(), (Status{"Applied the look to 2 photos", StatusLifetime::successInfo}));
}

// With only the open photo shown, no batch is queued and the final status follows the progress
// status at once.
TEST_F(LookClipboard, OnlyTheOpenPhotoShown) {
    copyLook();
    host->shown = shootPhotos({"open.jpg"});
    host->open = "/shoot/open.jpg";
    service->pasteToAllShown();
    EXPECT_TRUE(host->batches.empty());
    EXPECT_EQ(host->statuses, (std::vector<Status>{{"Applying the look to 1 photo\u2026", stays},
                                                   {"Applied the look to 1 photo", StatusLifetime::successInfo}}));
    // Nothing shown: nothing at all.
    host->shown.clear();
    // An empty shown list stops the paste before even the flush.
    host->calls.clear();
    service->pasteToAllShown();
    EXPECT_TRUE(host->calls.empty());
}

// A look copied from a JPEG still carries its RAW values, and a RAW target takes them.
TEST_F(LookClipboard, AJpegLookOnARawPhotoBringsTheJpegsRawSettings) {
    host->current.rawParams.exposureEV = 0.5; // as a JPEG's recipe may hold
    service->copy();
    host->current = EditRecipe();
    host->shown = shootPhotos({"1.dng"});
    service->pasteToAllShown();
    EditRecipe raw;
    // at() throws if no batch was queued, which fails the test.
    host->batches.at(0).op(raw);
    EXPECT_EQ(raw.rawParams.exposureEV, 0.5);
    // A later copy leaves queued batches with their own look.
    host->current.rawParams.exposureEV = 0.9;
    service->copy();
    EditRecipe again;
    host->batches.at(0).op(again);
    // The queued op keeps the look from the time of its paste, not the later copy's 0.9.
    EXPECT_EQ(again.rawParams.exposureEV, 0.5);
}

// --- Quick Finish ----------------------------------------------------------------

TEST(QuickFinish, TheSurfaceStartsFromThePreferencesAndEveryWritePersists) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        EditorSurface starts;
    };
    // Only the exact text "detailed" selects the detailed surface; a different case, an empty
    // value or no value gives quickFinish here.
    const Case cases[] = {
        {"detailed", "detailed", EditorSurface::detailed},
        {"Detailed", "Detailed", EditorSurface::quickFinish},
        {"empty", "", EditorSurface::quickFinish},
        {"quickFinish", "quickFinish", EditorSurface::quickFinish},
        {"nothing", std::nullopt, EditorSurface::quickFinish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto preferences = Preferences::inMemory();
        if (c.stored) { ASSERT_TRUE(preferences->set(EditorSurfacePreference::key, *c.stored)); }
        StarterLookQuickFinishService service(EditorSurface::quickFinish, preferences);
        EXPECT_EQ(service.editorSurface(), c.starts);
        // Reading the stored choice at construction writes nothing back, so an absent key stays
        // absent.
        EXPECT_EQ(preferences->value(EditorSurfacePreference::key),
                  c.stored ? std::optional<PreferenceValue>(*c.stored) : std::nullopt)
            << "nothing is written at creation";
    }

    auto preferences = Preferences::inMemory();
    auto host = std::make_shared<FakeLookHost>();
    StarterLookQuickFinishService service(EditorSurface::detailed, preferences);
    service.attach(host);
    int notices = 0;
    QObject::connect(&service, &QuickFinishService::editorSurfaceChanged, [&] { ++notices; });
    // Setting the same surface twice tells the host both times but emits editorSurfaceChanged only
    // once; the choice is still stored.
    service.setEditorSurface(EditorSurface::detailed);
    service.setEditorSurface(EditorSurface::detailed);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"enteredDetailed", "enteredDetailed"}));
    EXPECT_EQ(preferences->value(EditorSurfacePreference::key), PreferenceValue(std::string("detailed")));
    EXPECT_EQ(notices, 1);
    host->calls.clear();
    // Leaving for quickFinish stores the choice and emits, but calls nothing on the host.
    service.setEditorSurface(EditorSurface::quickFinish);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(preferences->value(EditorSurfacePreference::key), PreferenceValue(std::string("quickFinish")));
    EXPECT_EQ(notices, 2);

    // Without preferences: the argument, and nothing remembered.
    StarterLookQuickFinishService unremembered(EditorSurface::detailed, nullptr);
    // Without preferences the constructor's surface is used and later changes live only in the
    // service.
    EXPECT_EQ(unremembered.editorSurface(), EditorSurface::detailed);
    unremembered.setEditorSurface(EditorSurface::quickFinish);
    EXPECT_EQ(unremembered.editorSurface(), EditorSurface::quickFinish);
}

TEST(QuickFinish, ApplyCommitsThenDropsTheStrengthStateThenSaysSo) {
    auto host = std::make_shared<FakeLookHost>();
    StarterLookQuickFinishService service(EditorSurface::quickFinish, nullptr);
    // Without an attached host, apply changes nothing and reports no current look.
    service.apply(StarterLook::warm); // no host: nothing
    EXPECT_FALSE(service.currentStarterLook());
    EXPECT_FALSE(service.isCurrentStarterLookAdjusted());
    service.attach(host);
    service.apply(StarterLook::warm);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"update", "replacedLook", "status"}));
    EXPECT_EQ(host->statuses.back(), (Status{"Look \u201CWarm\u201D applied", StatusLifetime::appliedStep}));
    EXPECT_EQ(service.currentStarterLook(), StarterLook::warm);
    EXPECT_EQ(host->undoSteps, 1);
    // The stored name is "Natürlich"; the status shows the display name.
    service.apply(StarterLook::natural);
    EXPECT_EQ(host->lastText(), "Look \u201CNatural\u201D applied");
    // The same look again still runs every step.
    host->calls.clear();
    // Reapplying the look already applied still runs update, replacedLook and status.
    service.apply(StarterLook::natural);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"update", "replacedLook", "status"}));
    // Changing the recipe after apply marks the look as adjusted, so the check reads the host's
    // current recipe.
    host->current.global.contrast += 0.2;
    EXPECT_TRUE(service.isCurrentStarterLookAdjusted());
}

TEST(QuickFinish, ResetRemovesOnlyALookThatIsThere) {
    auto host = std::make_shared<FakeLookHost>();
    StarterLookQuickFinishService service(EditorSurface::quickFinish, nullptr);
    service.attach(host);
    // Neither a missing look nor a name that matches no starter look leads reset to touch the
    // host.
    for (std::optional<std::string> stored : {std::optional<std::string>(), std::optional<std::string>("Sepia")}) {
        host->current.quickFinish.appliedLook = stored;
        service.reset();
        EXPECT_TRUE(host->calls.empty());
    }
    host->current = EditRecipe();
    host->current.applyStarterLook(StarterLook::clear);
    host->current.strengthSessionEnded = true;
    service.reset();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"update", "replacedLook", "status"}));
    EXPECT_EQ(host->statuses.back(),
              (Status{"Look removed \u2014 your manual edits are kept", StatusLifetime::appliedStep}));
    // After reset the recipe equals a default one, so the ended flag is cleared along with the
    // look.
    EXPECT_EQ(host->current, EditRecipe());
}

// --- Easy look selection -------------------------------------------------------------

TEST(EasyLookSelection, PrecedenceAndWhenOriginalMayBeChosen) {
    const std::string id = "5A1C7E0C-0000-4000-8000-000000000001";
    struct Case {
        std::optional<StarterLook> look;
        std::optional<std::string> preset;
        bool ended;
        EasyLookSelection expected;
        bool allowsOriginal;
    };
    // A starter look wins over a preset, a preset wins over the ended flag, and the ended flag
    // wins over the original; allowsOriginal is true only for a starter look or the original.
    const Case cases[] = {
        {StarterLook::warm, id, true, EasyLookSelection::starter(StarterLook::warm), true},
        {StarterLook::warm, std::nullopt, false, EasyLookSelection::starter(StarterLook::warm), true},
        {std::nullopt, id, false, EasyLookSelection::preset(id), false},
        // An armed preset wins over the ended flag.
        {std::nullopt, id, true, EasyLookSelection::preset(id), false},
        {std::nullopt, std::nullopt, true, EasyLookSelection::endedPreset(), false},
        {std::nullopt, std::nullopt, false, EasyLookSelection::original(), true},
    };
    for (const Case& c : cases) {
        const auto selection = EasyLookSelection::current(c.look, c.preset, c.ended);
        EXPECT_EQ(selection, c.expected);
        EXPECT_EQ(selection.allowsOriginal(), c.allowsOriginal);
    }
    EXPECT_NE(EasyLookSelection::starter(StarterLook::warm), EasyLookSelection::starter(StarterLook::clear));
    EXPECT_NE(EasyLookSelection::preset(id), EasyLookSelection::preset("other"));
    EXPECT_NE(EasyLookSelection::original(), EasyLookSelection::endedPreset());
    // A preset selection built from a separate string object equals one made by current from an
    // equal string.
    const std::string a = "A"; // equal values built apart compare equal
    EXPECT_EQ(EasyLookSelection::preset(a), EasyLookSelection::current(std::nullopt, std::string("A"), false));
    EXPECT_NE(EasyLookSelection::preset("A"), EasyLookSelection::preset("B"));
    EXPECT_EQ(EasyLookSelection::originalHelp(), "Removes the starter look. A preset is undone with Undo.");
    EXPECT_EQ(EasyLookSelection::resetHelp(), "Removes only the starter look \u2014 a preset is undone with Undo");
}

} // namespace
} // namespace vesk::test
