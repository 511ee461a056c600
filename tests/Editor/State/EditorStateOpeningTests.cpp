// Opening folders (directly, from the recent list), hand-offs of file lists, closing, and the
// status texts of their outcomes.

#include <sys/stat.h>

#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/Library/Scanner.h"
#include "Engine/Presets/PresetStore.h"

namespace vesk::test {
namespace {

using EditorStateOpening = EditorFixture;

// Tests opening folders, recent entries, dropped URLs and hand-offs of file lists through
// EditorState, then closing a folder. After each step the tests check the status line, the
// recent-folders store, the selection and the preset library. Photo folders come from makeFolder,
// and openFolder or the editor's own calls open them, with settle letting the load finish. Several
// cases call build to start from a fresh editor, and some write sidecars or LUT files first to
// steer what the load reports. The last test uses FIFOs and a device node to check that such paths
// in a hand-off are listed and selectable.
TEST_F(EditorStateOpening, OutcomesOfAFolderOpen) {
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    struct Case {
        const char* name;
        fs::path folder;
        std::optional<std::string> status;
        bool recorded;
    };
    // The missing folder posts an error and is not recorded. The empty folder is recorded, and its
    // message lists the supported formats.
    const Case cases[] = {
        {"missing folder", dir / "gone", "Couldn't read folder: \u201Cgone\u201D does not exist or is not a folder",
         false},
        {"no supported photos", empty,
         "No supported image files found in \u201C" + std::string("empty") +
             "\u201D \u2014 supported: " + Scanner::supportedFormatsSummary(7) + ".",
         true},
    };
    // A preset of the user's, written where the application's library looks: each
    // finished open re-reads the folder, whether or not it found photos.
    fs::create_directories(PresetStore::defaultDirectory());
    // Saved once before the loop; each case rebuilds an editor with no user presets and expects
    // the open to load this one.
    ASSERT_TRUE(PresetStore::save(Preset("AAAAAAAA-0000-4000-8000-0000000000F1", "Mine", EditRecipe()),
                                  PresetStore::defaultDirectory()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor per case, so recent items and presets start empty.
        build();
        ASSERT_TRUE(editor->presetLibraryService().userPresets().empty());
        editor->statusLine().postStatus(std::string("old text"), std::nullopt);
        editor->open(c.folder);
        EXPECT_FALSE(editor->statusLine().statusMessage()); // opening clears the line
        settle();
        EXPECT_EQ(editor->statusLine().statusMessage(), c.status);
        // Neither outcome's message is set to expire.
        EXPECT_FALSE(editor->statusLine().hasPendingExpiry());
        EXPECT_FALSE(editor->sessionLibrary().selectedURL());
        EXPECT_EQ(editor->recentFoldersStore().items().size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(editor->presetLibraryService().userPresets().size(), 1u);
    }
}

TEST_F(EditorStateOpening, ADroppedFolderOpensThroughTheEditor) {
    const fs::path folder = makeFolder("dropped", 2);
    // The folder arrives as a file URL and is opened like a chosen folder, which selects its first
    // photo.
    EXPECT_TRUE(editor->importExternalURLs({QUrl::fromLocalFile(QString::fromStdString(folder.string()))}));
    settle();
    EXPECT_EQ(editor->sessionLibrary().images().size(), 2u);
    EXPECT_EQ(editor->sessionLibrary().selectedURL(), photo(folder, 1));
}

TEST_F(EditorStateOpening, AFolderFromTheRecentListOpensAgain) {
    const fs::path first = makeFolder("first", 2);
    const fs::path second = makeFolder("second", 3);
    openFolder(first);
    openFolder(second);
    ASSERT_EQ(editor->recentFoldersStore().items().size(), 2u);
    // Items run newest first, so index 1 is the first folder.
    const RecentFolderItem older = editor->recentFoldersStore().items()[1];
    ASSERT_EQ(older.entry.lastKnownPath, fs::canonical(first).string());
    editor->openRecentFolder(older);
    settle();
    EXPECT_EQ(editor->sessionLibrary().images().size(), 2u);
    // Reopening moves that entry back to the front.
    EXPECT_EQ(editor->recentFoldersStore().items().front().entry.lastKnownPath, fs::canonical(first).string());
    editor->recentFoldersStore().remove(editor->recentFoldersStore().items().front().id());
    settle();
    EXPECT_EQ(editor->recentFoldersStore().items().size(), 1u);
}

TEST_F(EditorStateOpening, RecentFolderAccessLastsUntilAnotherFolderOpens) {
    // Accesses granted and not yet ended; the store's own probes end theirs at once.
    auto open = std::make_shared<int>(0);
    // Counts started accesses minus stopped ones; the count is shared so that both lambdas and the
    // test see the same value.
    recentServices.startAccess = [open](const fs::path&) {
        ++*open;
        return true; // a stop is owed
    };
    recentServices.stopAccess = [open](const fs::path&) { --*open; };
    // Rebuilt so the editor picks up these services.
    build();
    const fs::path a = makeFolder("a", 1);
    const fs::path b = makeFolder("b", 1);
    openFolder(a);
    openFolder(b);
    auto itemFor = [&](const fs::path& folder) {
        for (const auto& item : editor->recentFoldersStore().items())
            if (item.entry.lastKnownPath == fs::canonical(folder).string()) return item;
        ADD_FAILURE() << "no recent item for " << folder;
        return editor->recentFoldersStore().items().front();
    };
    editor->openRecentFolder(itemFor(a));
    settle();
    EXPECT_EQ(*open, 1);
    openFolder(a); // the same folder from the chooser keeps the access
    EXPECT_EQ(*open, 1);
    editor->openRecentFolder(itemFor(a)); // the same entry again: a new access replaces the old
    settle();
    EXPECT_EQ(*open, 1);
    openFolder(b); // another folder ends it
    EXPECT_EQ(*open, 0);
    editor->openRecentFolder(itemFor(a));
    settle();
    editor->closeFolder();
    // Closing the folder also ends an access opened from a recent entry.
    EXPECT_EQ(*open, 0);
}

TEST_F(EditorStateOpening, AHandOffReportsItsKeepersAndSelectsTheRequestedPhoto) {
    const fs::path folder = makeFolder("cull", 3);
    struct Case {
        const char* name;
        std::vector<int> keepers;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one", {2}, "Imported 1 keeper from the cull"},
        {"two", {1, 3}, "Imported 2 keepers from the cull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's sidecars, so only this case's keepers carry a rating.
        for (int i = 1; i <= 3; ++i) fs::remove(folder / ("IMG_" + std::to_string(i) + ".xmp"));
        // A sidecar with rating 3 is what marks a photo as a keeper in these cases.
        for (int k : c.keepers) dir.write("cull/IMG_" + std::to_string(k) + ".xmp", xmpWithRating(3));
        build();
        std::optional<HandoffAdoptionResult> adoption;
        editor->openFiles({photo(folder, 1), photo(folder, 2), photo(folder, 3)}, photo(folder, 3),
                          [&](HandoffAdoptionResult r) { adoption = r; });
        settle();
        EXPECT_EQ(adoption, HandoffAdoptionResult::adopted);
        EXPECT_EQ(editor->sessionLibrary().selectedURL(), photo(folder, 3));
        EXPECT_EQ(editor->statusLine().statusMessage(), c.status);
        // Only a posted count is set to expire.
        if (c.status) { EXPECT_TRUE(editor->statusLine().hasPendingExpiry()); }
    }
    // An empty list does nothing at all.
    const auto revision = editor->mcpPhotoTargetRevision();
    bool called = false;
    editor->openFiles({}, std::nullopt, [&](HandoffAdoptionResult) { called = true; });
    settle();
    EXPECT_FALSE(called);
    // An empty list neither calls back nor bumps the revision.
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), revision);
}

TEST_F(EditorStateOpening, ClosingShowsADefaultRecipeAndKeepsTheStatusText) {
    const fs::path folder = makeFolder("shoot", 2);
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.5; });
    editor->statusLine().postStatus(std::string("kept"), std::nullopt);
    editor->closeFolder();
    // Closing resets the recipe and the undo history, but the status posted before it stays and is
    // also what the editor presents.
    EXPECT_EQ(editor->session().recipe(), EditRecipe());
    EXPECT_FALSE(editor->preview().base());
    EXPECT_FALSE(editor->sessionLibrary().selectedURL());
    EXPECT_FALSE(editor->session().canUndo());
    EXPECT_EQ(editor->statusLine().statusMessage(), "kept");
    EXPECT_EQ(editor->presentedEditorStatus(), "kept");
}

TEST_F(EditorStateOpening, AMissingLutIsNamedWhenThePhotoOpens) {
    const fs::path folder = makeFolder("shoot", 1);
    EditRecipe withLut;
    // The LUT path points into a folder that does not exist, so the file is missing when the photo
    // opens.
    withLut.lut = LUTRef((dir / "moved/film.cube").string(), 0.5);
    ASSERT_TRUE(withLut.save(photo(folder, 1)));
    openFolder(folder);
    EXPECT_EQ(editor->statusLine().statusMessage(),
              "LUT \u201C" + std::string("film.cube") + "\u201D not found \u2014 look skipped");
    ASSERT_TRUE(editor->session().recipe().lut);
    // The reference and its amount stay in the recipe even though the look is skipped.
    EXPECT_EQ(editor->session().recipe().lut->amount, 0.5);
}

// A LUT that is there but cannot be read is named with the reason its export would
// fail with; a readable one posts nothing.
TEST_F(EditorStateOpening, AnUnreadableLutIsNamedWithItsReasonWhenThePhotoOpens) {
    struct Case {
        std::string content; // the table's text; nothing: the LUT is /dev/zero
        std::optional<std::string> status;
    };
    std::string seven = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 7; ++i) seven += "0.5 0.5 0.5\n";
    const std::string eight = seven + "0.5 0.5 0.5\n";
    // A size of 2 needs 2³ = 8 entries: seven fails with a count error, eight reads and posts
    // nothing, and /dev/zero fails because it is not a regular file.
    const std::vector<Case> cases = {
        {seven, "LUT \u201Cfilm.cube\u201D not applied \u2014 its creative LUT could not be read: wrong entry count: "
                "expected 8, got 7"},
        {"", "LUT \u201Czero\u201D not applied \u2014 its creative LUT could not be read: fileNotRegular (/dev/zero is "
             "not a regular file)"},
        {eight, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // A new folder per case, so each photo loads its own sidecar.
        const fs::path folder = makeFolder("shoot" + std::to_string(n++), 1);
        EditRecipe withLut;
        withLut.lut = LUTRef(c.content.empty() ? std::string("/dev/zero") : dir.write(folder.filename().string() + "/film.cube", c.content).string(), 1);
        ASSERT_TRUE(withLut.save(photo(folder, 1)));
        openFolder(folder);
        EXPECT_EQ(editor->statusLine().statusMessage(), c.status);
    }
}

// A hand-off may name anything: a FIFO or a device among the photos, or a FIFO where a
// photo's sidecar would be, must neither hang the load nor fill memory.
TEST_F(EditorStateOpening, AHandOffNamingAFifoOrADeviceDoesNotHang) {
    const fs::path folder = makeFolder("odd", 1);
    const fs::path pipe = folder / "pipe.dng";
    // A FIFO stands in for a photo and another for IMG_1's sidecar; opening either for reading
    // would block until a writer appears.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "IMG_1.xmp").c_str(), 0600), 0);
    std::optional<HandoffAdoptionResult> adoption;
    editor->openFiles({photo(folder, 1), pipe, "/dev/zero"}, pipe, [&](HandoffAdoptionResult r) { adoption = r; });
    settle();
    EXPECT_EQ(adoption, HandoffAdoptionResult::adopted);
    // All three paths are listed, the FIFO and /dev/zero included.
    EXPECT_EQ(editor->sessionLibrary().images().size(), 3u);
    EXPECT_EQ(editor->sessionLibrary().selectedURL(), pipe);
    // Selecting the device must also finish, and it stays selected.
    editor->select(fs::path("/dev/zero"));
    settle();
    EXPECT_EQ(editor->sessionLibrary().selectedURL(), fs::path("/dev/zero"));
}

} // namespace
} // namespace vesk::test
