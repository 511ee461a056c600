// The composition root: what it builds when nothing is given (the application's own
// graph), that it keeps what a caller gives, and that the editor refuses a set with a
// service left out, naming it. Every editor fixture builds through the same root, so a
// service the root forgets fails those suites too.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Editor/Vision/AIEnhanceActions.h"
#include "Editor/Composition/EditorComposition.h"
#include "Editor/Looks/BatchLookClipboardService.h"
#include "Editor/Sync/BatchSyncSettingsService.h"
#include "Editor/Looks/StarterLookQuickFinishService.h"
#include "Editor/Presets/BlendingPresetStrengthService.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/FakePreviewEngine.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {
namespace {

// Reports whether held points to an object of type Wanted or a type derived from it. Going through
// a const pointer lets the check work whether or not Held is const. Held must be polymorphic for
// dynamic_pointer_cast.
template <class Wanted, class Held>
bool holds(const std::shared_ptr<Held>& held) {
    return std::dynamic_pointer_cast<const Wanted>(std::shared_ptr<const Held>(held)) != nullptr;
}

TEST(EditorComposition, WithNothingGivenEverySlotHoldsTheApplicationsService) {
    TempDir home; // the preference file, the recent list and the user's presets live under it
    // Work posted to this queue runs only when the test drains it with runUntilIdle.
    ManualMainQueue main;
    {
        // The inner scope closes before runUntilIdle, so the queue is drained only after these
        // services and the editor are gone.
        const EditorStateServices s = composeEditorServices(main);
        // An empty list from missing() means every required slot is filled.
        EXPECT_EQ(s.missing(), std::vector<std::string>{});
        // The vision provider is compared by identity with the shared live provider, not by type.
        EXPECT_EQ(s.vision, VisionSubjectMaskProvider::live());
        EXPECT_TRUE(holds<DevelopPreviewEngine>(s.previewEngine));
        // The root brings tiles when it builds the preview engine itself.
        EXPECT_TRUE(s.tiles.has_value());
        // The surface preferences are the same object as the standard preferences.
        EXPECT_EQ(s.editorSurfacePreferences, s.standardPreferences);
        EXPECT_TRUE(holds<StoredPresetLibraryService>(s.presetLibrary));
        EXPECT_TRUE(holds<BlendingPresetStrengthService>(s.presetStrength));
        EXPECT_TRUE(holds<StarterLookQuickFinishService>(s.quickFinish));
        EXPECT_TRUE(holds<BatchLookClipboardService>(s.lookClipboard));
        EXPECT_TRUE(holds<BatchSyncSettingsService>(s.syncSettings));
        EXPECT_TRUE(holds<VisionAIEnhanceActions>(s.aiEnhanceActions));
        EXPECT_NE(s.exportController, nullptr);

        // The editor built from that set hosts the same objects.
        const auto editor = std::make_unique<EditorState>(main, s);
        // Comparing addresses shows the editor uses the very objects in the set, not copies of
        // them.
        EXPECT_EQ(&editor->presetLibraryService(), s.presetLibrary.get());
        EXPECT_EQ(&editor->quickFinishService(), s.quickFinish.get());
    }
    main.runUntilIdle();
}

TEST(EditorComposition, KeepsWhatTheCallerGivesAndBringsNoTilesForAGivenEngine) {
    TempDir home;
    ManualMainQueue main;
    EditorStateServices given;
    given.standardPreferences = Preferences::inMemory();
    given.vision = SubjectMaskProvider::null();
    given.previewEngine = std::make_shared<FakePreviewEngine>();
    given.lookClipboard = std::make_shared<BatchLookClipboardService>();
    // The handles are kept before composing so that identity can be checked afterwards.
    const auto engine = given.previewEngine;
    const auto clipboard = given.lookClipboard;
    const auto preferences = given.standardPreferences;
    {
        const EditorStateServices s = composeEditorServices(main, given);
        EXPECT_EQ(s.previewEngine, engine);
        // The caller supplied the engine, so the root adds no tiles for it.
        EXPECT_FALSE(s.tiles.has_value());
        EXPECT_EQ(s.lookClipboard, clipboard);
        EXPECT_EQ(s.vision, SubjectMaskProvider::null());
        EXPECT_EQ(s.standardPreferences, preferences);
        // The surface preferences were not given, so they take the given standard preferences.
        EXPECT_EQ(s.editorSurfacePreferences, preferences);
    }
    main.runUntilIdle();
}

TEST(EditorComposition, TheEditorRefusesASetWithAServiceLeftOutAndNamesIt) {
    TempDir home;
    ManualMainQueue main;
    using Clear = std::function<void(EditorStateServices&)>;
    // Each name must match both what missing() reports and the text of the constructor's
    // exception. previewQueues counts as missing when only its decode queue is null.
    const std::vector<std::pair<std::string, Clear>> cases{
        {"libraryQueue", [](auto& s) { s.libraryQueue = nullptr; }},
        {"saveQueue", [](auto& s) { s.saveQueue = nullptr; }},
        {"fileQueue", [](auto& s) { s.fileQueue = nullptr; }},
        {"visionQueue", [](auto& s) { s.visionQueue = nullptr; }},
        {"overlayQueue", [](auto& s) { s.overlayQueue = nullptr; }},
        {"vision", [](auto& s) { s.vision = nullptr; }},
        {"previewEngine", [](auto& s) { s.previewEngine = nullptr; }},
        {"previewQueues", [](auto& s) { s.previewQueues.decode = nullptr; }},
        {"sidecarWriter", [](auto& s) { s.sidecarWriter = nullptr; }},
        {"recentFolders", [](auto& s) { s.recentFolders = nullptr; }},
        {"editorSurfacePreferences", [](auto& s) { s.editorSurfacePreferences = nullptr; }},
        {"standardPreferences", [](auto& s) { s.standardPreferences = nullptr; }},
        {"presetLibrary", [](auto& s) { s.presetLibrary = nullptr; }},
        {"presetStrength", [](auto& s) { s.presetStrength = nullptr; }},
        {"quickFinish", [](auto& s) { s.quickFinish = nullptr; }},
        {"lookClipboard", [](auto& s) { s.lookClipboard = nullptr; }},
        {"syncSettings", [](auto& s) { s.syncSettings = nullptr; }},
        {"exportController", [](auto& s) { s.exportController = nullptr; }},
        {"aiEnhanceActions", [](auto& s) { s.aiEnhanceActions = nullptr; }},
    };
    EditorStateServices given;
    given.standardPreferences = Preferences::inMemory();
    given.vision = SubjectMaskProvider::null();
    given.previewEngine = std::make_shared<FakePreviewEngine>();
    {
        // The root fills every slot the caller left empty, so whole is a complete set from which
        // one slot at a time is cleared.
        const EditorStateServices whole = composeEditorServices(main, given);
        for (const auto& [name, clear] : cases) {
            SCOPED_TRACE(name);
            // Each case starts from a fresh copy, so exactly one slot is empty.
            EditorStateServices s = whole;
            clear(s);
            EXPECT_EQ(s.missing(), std::vector<std::string>{name});
            try {
                // Reaching the next line means the constructor accepted the incomplete set. The
                // expected path is the invalid_argument below.
                EditorState editor(main, s);
                ADD_FAILURE() << "built without " << name;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "the editor state was given no " + name);
            }
        }
        // The optional one may stay empty.
        EditorStateServices optional = whole;
        // tiles is the one optional slot. Clearing it must leave missing() empty and the
        // constructor willing.
        optional.tiles.reset();
        EXPECT_TRUE(optional.missing().empty());
        EXPECT_NO_THROW(EditorState(main, optional));
    }
    main.runUntilIdle();
}

} // namespace
} // namespace vesk::test
