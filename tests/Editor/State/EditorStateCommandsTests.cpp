// The develop setting commands, LUT loading, the output-size label, the orientation
// commands, the status line's precedence and the preset, look and sync hooks.

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/Color/CubeLUT.h"

namespace vesk::test {
namespace {

// openMixed builds a folder with one .dng and then adds a stub JPEG as IMG_2; after opening, the
// RAW photo is selected.
class EditorStateCommands : public EditorFixture {
protected:
    // Photo 1 is RAW (.dng), photo 2 a JPEG; photo 1 is edited.
    void openMixed() {
        folder = makeFolder("shoot", 1, "dng");
        dir.write("shoot/IMG_2.jpg", "stub");
        openFolder(folder);
        ASSERT_EQ(*editor->sessionLibrary().selectedURL(), raw());
    }
    fs::path raw() const { return folder / "IMG_1.dng"; }
    fs::path jpeg() const { return folder / "IMG_2.jpg"; }

    fs::path folder;
};

// Builds a .cube text with a 3D size header and lines identical entries; size 2 needs 2³ = 8
// entries, so cube(2, 8) is valid and cube(2, 7) is too short.
std::string cube(int size, int lines) {
    std::string text = "TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(size) + "\n";
    for (int i = 0; i < lines; ++i) text += "0.5 0.25 0.125\n";
    return text;
}

TEST_F(EditorStateCommands, DenoiseWritesTheRawStageOnlyForRawPhotos) {
    openMixed();
    // On a RAW photo one amount of 0.5 sets global luminance, a fixed detail of 0.35, and the
    // decoder's luminanceNR and sharpness.
    editor->setDenoiseAmount(0.5);
    EXPECT_EQ(editor->session().recipe().global.denoiseLuminance, 0.5);
    EXPECT_EQ(editor->session().recipe().global.denoiseDetail, 0.35);
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0.5);
    EXPECT_EQ(editor->session().recipe().rawParams.sharpness, 0.5);

    editor->select(jpeg());
    settle();
    const std::size_t decodesBefore = decodes();
    // On a JPEG only the global amounts change: the RAW parameters stay at their defaults and no
    // new decode runs.
    editor->setDenoiseAmount(0.5);
    EXPECT_EQ(editor->session().recipe().global.denoiseColor, 0.5);
    EXPECT_EQ(editor->session().recipe().rawParams, RAWParams{});
    advance(1);
    EXPECT_EQ(decodes(), decodesBefore);

    struct Case {
        double in, stored, detail;
    };
    // The amount is clamped to [0, 1], and NaN becomes 0; detail is 0.35 only when the stored
    // amount is above zero, so -3, 0 and NaN all give 0 for both.
    for (const Case& c : {Case{-3, 0, 0}, Case{7, 1, 0.35}, Case{0, 0, 0}, Case{NAN, 0, 0}}) {
        editor->setDenoiseAmount(c.in);
        EXPECT_EQ(editor->session().recipe().global.denoiseLuminance, c.stored) << c.in;
        EXPECT_EQ(editor->session().recipe().global.denoiseDetail, c.detail) << c.in;
    }
}

TEST_F(EditorStateCommands, EnlargementAndDeblurAreClamped) {
    openMixed();
    struct Case {
        double in, factor, strength;
    };
    // The factor is clamped to [1, 4], and NaN becomes 1; 2.5 lies inside the range and is kept.
    for (const Case& c : {Case{0.5, 1, 0}, Case{9, 4, 1}, Case{NAN, 1, 0}, Case{2.5, 2.5, 0.5}}) {
        editor->setUpscaleFactor(c.in);
        EXPECT_EQ(editor->session().recipe().upscale.factor, c.factor) << c.in;
    }
    // The strength is clamped to [0, 1], and NaN becomes 0.
    for (const Case& c : {Case{-1, 0, 0}, Case{2, 0, 1}, Case{NAN, 0, 0}, Case{0.5, 0, 0.5}}) {
        editor->setDeblurStrength(c.in);
        EXPECT_EQ(editor->session().recipe().deblur.strength, c.strength) << c.in;
    }
    // Switching the method off keeps the last strength of 0.5 in the recipe.
    editor->setDeblurMethod(DeblurMethod::off);
    EXPECT_EQ(editor->session().recipe().deblur.strength, 0.5);
    editor->setUpscaleMethod(UpscaleMethod::ai);
    EXPECT_EQ(editor->session().recipe().upscale.method, UpscaleMethod::ai);
}

TEST_F(EditorStateCommands, LensResetTurnsAutomaticCorrectionBackOnOnlyForRaw) {
    openMixed();
    auto damage = [](EditRecipe& r) {
        r.rawParams.lensCorrectionAuto = false;
        r.lens.distortion = 0.3;
        r.lens.defringeGreen = 0.2;
    };
    editor->session().updateRecipe(damage);
    // On a RAW photo the reset turns automatic lens correction back on; on the JPEG below it stays
    // off while the manual corrections are still reset.
    editor->resetLens();
    EXPECT_TRUE(editor->session().recipe().rawParams.lensCorrectionAuto);
    EXPECT_EQ(editor->session().recipe().lens, LensCorrections{});

    editor->select(jpeg());
    settle();
    editor->session().updateRecipe(damage);
    editor->resetLens();
    EXPECT_FALSE(editor->session().recipe().rawParams.lensCorrectionAuto);
    EXPECT_EQ(editor->session().recipe().lens, LensCorrections{});
}

TEST_F(EditorStateCommands, LutFilesAreReadOffTheMainThreadAndCheckedBeforeUse) {
    openMixed();
    const fs::path fifo = dir / "pipe.cube";
    // A FIFO and a sparse file one byte over CubeLUT::maxFileBytes must both be rejected without
    // reading the whole file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir / "huge.cube";
    {
        std::ofstream(huge) << "LUT_3D_SIZE 2\n";
        fs::resize_file(huge, CubeLUT::maxFileBytes + 1); // sparse: no disk space used
    }
    struct Case {
        const char* name;
        fs::path file;
        bool valid;
    };
    const Case cases[] = {
        {"valid", dir.write("looks/valid.cube", cube(2, 8)), true},
        {"wrong entry count", dir.write("looks/short.cube", cube(2, 7)), false},
        {"one-dimensional", dir.write("looks/oned.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), false},
        {"empty", dir.write("looks/empty.cube", ""), false},
        {"binary", dir.write("looks/binary.cube", std::string("\xff\xfe\x00\x01\xc3\x28 LUT_3D_SIZE", 18)), false},
        {"fifo", fifo, false},
        {"over the cap", huge, false},
        {"missing", dir / "looks/nothing.cube", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->removeLUT();
        // Each case starts with no LUT and a default-lifetime "earlier" text, so any status the
        // load posts is visible.
        editor->statusLine().postStatus(std::string("earlier"));
        editor->loadLUT(c.file);
        // Nothing is read on the main thread: until the file queue runs, nothing changed.
        main.runReady();
        EXPECT_EQ(editor->statusLine().statusMessage(), "earlier");
        EXPECT_FALSE(editor->session().recipe().lut);
        // settle runs the file read and the result it posts back to the main queue.
        settle();
        if (c.valid) {
            ASSERT_TRUE(editor->session().recipe().lut);
            EXPECT_EQ(editor->session().recipe().lut->path, c.file.string());
            EXPECT_EQ(editor->session().recipe().lut->amount, 1);
        } else {
            EXPECT_FALSE(editor->session().recipe().lut);
            EXPECT_EQ(editor->statusLine().statusMessage(),
                      "Couldn't read LUT \u201C" + c.file.filename().string() + "\u201D \u2014 not a valid .cube");
            // The failure text carries a lifetime instead of staying until replaced.
            EXPECT_TRUE(editor->statusLine().hasPendingExpiry());
        }
    }
}

// A LUT that was not set is said, and the text leaves the line like any soft failure
// instead of staying on the canvas.
TEST_F(EditorStateCommands, ALutErrorLeavesTheStatusLineAfterTheOrdinaryLifetime) {
    openMixed();
    struct Case {
        const char* name;
        std::function<void()> load;
        std::string text;
    };
    const fs::path bad = dir.write("looks/bad.cube", cube(2, 7));
    const fs::path good = dir.write("looks/good.cube", cube(2, 8));
    const Case cases[] = {
        {"not a valid table", [&] { editor->loadLUT(bad); },
         "Couldn't read LUT \u201Cbad.cube\u201D \u2014 not a valid .cube"},
        {"another photo opened meanwhile",
         [&] {
             editor->loadLUT(good);
             // Selecting another photo before the read finishes makes the loaded LUT stale.
             editor->select(jpeg());
         },
         "LUT \u201Cgood.cube\u201D not applied \u2014 another photo was opened meanwhile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        advance(1);
        c.load();
        settle();
        EXPECT_EQ(editor->statusLine().statusMessage(), c.text);
        // Half a second before the 3.5 s default the text is still shown; one more second is past
        // it.
        advance(StatusLifetime::successInfo - 0.5);
        EXPECT_EQ(editor->statusLine().statusMessage(), c.text);
        advance(1);
        EXPECT_NE(editor->statusLine().statusMessage(), c.text);
        EXPECT_FALSE(editor->session().recipe().lut);
    }
}

TEST_F(EditorStateCommands, LoadingALutKeepsTheAmountOfThePreviousOne) {
    openMixed();
    const fs::path first = dir.write("looks/a.cube", cube(2, 8));
    const fs::path second = dir.write("looks/b.cube", cube(2, 8));
    editor->loadLUT(first);
    settle();
    // The 0.4 amount is carried over to the next LUT, whereas a first load gets amount 1.
    editor->setLUTAmount(0.4);
    editor->loadLUT(second);
    settle();
    ASSERT_TRUE(editor->session().recipe().lut);
    EXPECT_EQ(editor->session().recipe().lut->path, second.string());
    EXPECT_EQ(editor->session().recipe().lut->amount, 0.4);
}

TEST_F(EditorStateCommands, ALutLoadedForAPhotoLeftMeanwhileIsNotApplied) {
    openMixed();
    const fs::path lut = dir.write("looks/a.cube", cube(2, 8));
    editor->loadLUT(lut);
    editor->select(jpeg());
    settle();
    EXPECT_FALSE(editor->session().recipe().lut);
    // Not silently: the user hears that the LUT was not set.
    EXPECT_EQ(editor->statusLine().statusMessage(),
              "LUT \u201Ca.cube\u201D not applied \u2014 another photo was opened meanwhile");
    // Returning to the RAW photo does not apply the discarded LUT either.
    editor->select(raw());
    settle();
    EXPECT_FALSE(editor->session().recipe().lut);
}

TEST_F(EditorStateCommands, LutAmountWithoutALutChangesNothing) {
    openMixed();
    advance(1);
    const std::size_t rendersBefore = renders();
    // With no LUT there is nothing to scale, so no render and no undo step follow.
    editor->setLUTAmount(0.3);
    advance(1);
    EXPECT_EQ(renders(), rendersBefore);
    EXPECT_FALSE(editor->session().canUndo());
}

TEST_F(EditorStateCommands, OutputSizeLabelFollowsCropEnlargementAndTurns) {
    openMixed();
    // With no base image there is no size to label.
    editor->preview().resetBaseAndPreview();
    EXPECT_FALSE(editor->upscaleOutputLabel());
    // At full size 6000 × 4000, half the width and twice the size give 3000 × 2 by 4000 × 2 = 6000
    // × 8000; a quarter turn swaps this to 8000 × 6000.
    editor->preview().setBaseForTesting(makeImage(60, 40, "base"), raw(), RAWParams{}, PixelSize{6000, 4000});
    editor->session().updateRecipe([](EditRecipe& r) { r.crop.rect = NormRect(0, 0, 0.5, 1); });
    editor->setUpscaleFactor(2);
    EXPECT_EQ(editor->upscaleOutputLabel(), "6000 \u00D7 8000");
    editor->rotateRight();
    EXPECT_EQ(editor->upscaleOutputLabel(), "8000 \u00D7 6000");
    editor->rotateRight();
    editor->session().updateRecipe([](EditRecipe& r) {
        // After the second turn the photo is upright again; 0.33335 × 6000 = 2000.1, which is
        // rounded down to 2000 at factor 1.
        r.crop.rect = NormRect(0, 0, 0.33335, 1);
        r.upscale.factor = 1;
    });
    EXPECT_EQ(editor->upscaleOutputLabel(), "2000 \u00D7 4000"); // 2000.1 rounds down
}

TEST_F(EditorStateCommands, OrientationCommandsCommitTheComposedOrientation) {
    openMixed();
    struct Case {
        const char* name;
        ImageOrientation start;
        std::function<void(EditorState&)> command;
        ImageOrientation expected;
    };
    // Under rotation the first field wraps modulo 4 (0 left gives 3, 3 right gives 0). Both flips
    // toggle the second field, and the horizontal flip also adds 2: 1 + 2 = 3.
    const Case cases[] = {
        {"flip horizontally", {1, false}, [](EditorState& e) { e.flipHorizontally(); }, {3, true}},
        {"flip vertically", {1, false}, [](EditorState& e) { e.flipVertically(); }, {1, true}},
        {"rotate left from 0", {0, false}, [](EditorState& e) { e.rotateLeft(); }, {3, false}},
        {"rotate right keeps mirror", {3, true}, [](EditorState& e) { e.rotateRight(); }, {0, true}},
        {"four rotations",
         {2, true},
         [](EditorState& e) {
             for (int i = 0; i < 4; ++i) e.rotateRight();
         },
         {2, true}},
        {"reset", {3, true}, [](EditorState& e) { e.resetOrientation(); }, {0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start orientation is written directly, so every case starts from its own value and
        // not from the previous case's result.
        editor->session().updateRecipe([&](EditRecipe& r) { r.crop.orientation = c.start; });
        const CropSpec before = editor->session().recipe().crop;
        c.command(*editor);
        EXPECT_EQ(editor->session().recipe().crop.orientation, c.expected);
        EXPECT_EQ(editor->session().recipe().crop.rect, before.rect); // nothing else changes
    }
}

TEST_F(EditorStateCommands, StatusBarPrecedence) {
    // Nothing selected.
    EXPECT_EQ(editor->presentedEditorStatus(), "Ready");
    editor->statusLine().postStatus(std::string("Saved preset"));
    EXPECT_EQ(editor->presentedEditorStatus(), "Saved preset");
    // Clears the text with no lifetime before the folder is opened.
    editor->statusLine().postStatus(std::nullopt, std::nullopt);

    folder = makeFolder("shoot", 2);
    // The fake engine refuses photo 2, so selecting it ends in a decode failure.
    engine->undecodable.insert(photo(folder, 2));
    openFolder(folder);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> text;
        std::string expected;
        std::optional<std::string> failure;
    };
    const fs::path first = photo(folder, 1);
    const fs::path second = photo(folder, 2);
    const Case cases[] = {
        {"ready, no text",
         [&] {
             editor->select(first);
             settle();
         },
         std::nullopt, "Ready", std::nullopt},
        {"ready, text",
         [&] {
             editor->select(first);
             settle();
         },
         "Copied develop settings", "Copied develop settings", std::nullopt},
        {"decoding hides the text",
         [&] {
             editor->select(first);
             // The decode is started but not settled, so the state is decoding.
             editor->preview().decodeBase(first, false);
         },
         "Copied develop settings", "Developing\u2026", std::nullopt},
        {"ready for another photo",
         [&] {
             editor->select(first);
             settle();
             // The base now belongs to the other photo, so the selected one counts as not yet
             // developed.
             editor->preview().setBaseForTesting(makeImage(4, 4, "x"), second, RAWParams{}, PixelSize{4, 4});
         },
         "Copied develop settings", "Developing\u2026", std::nullopt},
        {"no decode state",
         [&] {
             editor->select(first);
             settle();
             editor->preview().resetBaseAndPreview();
         },
         std::nullopt, "Developing\u2026", std::nullopt},
        {"failed wins over a text",
         [&] {
             editor->select(second);
             settle();
         },
         "Copied develop settings", "Couldn't decode IMG_2.dng", "Couldn't decode IMG_2.dng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Posted after arrange and with no lifetime, so only the precedence decides what is shown.
        editor->statusLine().postStatus(c.text, std::nullopt);
        EXPECT_EQ(editor->presentedEditorStatus(), c.expected);
        EXPECT_EQ(editor->selectedImageDecodeFailureMessage(), c.failure);
    }
}

TEST_F(EditorStateCommands, StatusTextsExpireOnlyWhileStillShown) {
    editor->statusLine().postStatus(std::string("A"));
    advance(1);
    // The first post expires at 3.5 s; reposting the same text at 1 s with 1.5 s moves the expiry
    // to 2.5 s, so the text is still shown at 2.4 s and gone at 2.6 s.
    editor->statusLine().postStatus(std::string("A"), StatusLifetime::appliedStep); // restarts the lifetime
    advance(1.4);
    EXPECT_EQ(editor->statusLine().statusMessage(), "A");
    advance(0.2);
    EXPECT_FALSE(editor->statusLine().statusMessage());

    editor->statusLine().postStatus(std::string("A"));
    editor->statusLine().setStatusMessage(std::string("B")); // a direct write leaves the expiry pending
    advance(4);
    // A's expiry fires at 3.5 s, finds B and leaves it.
    EXPECT_EQ(editor->statusLine().statusMessage(), "B");
    editor->statusLine().clearStatusIfStillShowing("A");
    EXPECT_EQ(editor->statusLine().statusMessage(), "B");
}

TEST_F(EditorStateCommands, ResetIsOneUndoableStep) {
    openMixed();
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.contrast = 0.5;
        r.rawParams.exposureEV = 1;
    });
    advance(1);
    const EditRecipe edited = editor->session().recipe();
    // The reset returns every field, the RAW parameters included, to a default EditRecipe, and a
    // single undo brings all of it back.
    editor->resetRecipe();
    EXPECT_EQ(editor->session().recipe(), EditRecipe());
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe(), edited);
}

TEST_F(EditorStateCommands, APastedLookCopiesRawSettingsOnlyOntoRawPhotos) {
    openMixed();
    EditRecipe look;
    look.global.saturation = 0.3;
    look.rawParams.exposureEV = 0.7;
    // On the RAW photo the look's RAW exposure is applied; on the JPEG only the global part is,
    // and the RAW parameters stay at their defaults.
    editor->applyCopiedLookToCurrent(look);
    EXPECT_EQ(editor->session().recipe().rawParams.exposureEV, 0.7);
    editor->select(jpeg());
    settle();
    editor->applyCopiedLookToCurrent(look);
    EXPECT_EQ(editor->session().recipe().global.saturation, 0.3);
    EXPECT_EQ(editor->session().recipe().rawParams, RAWParams{});
}

TEST_F(EditorStateCommands, SyncSectionsPreference) {
    EXPECT_EQ(editor->syncSettingsService().lastSections().rawValue, 0x5CFF);
    // A stored value that is not a section set is ignored, and the default stays.
    ASSERT_TRUE(standardPreferences->set(EditorState::syncSectionsKey, std::string("many")));
    EXPECT_EQ(editor->syncSettingsService().lastSections().rawValue, 0x5CFF);
    editor->syncSettingsService().setLastSections({0x0001});
    // The value set through the service is stored and read back by the rebuilt editor.
    build(); // the next launch
    EXPECT_EQ(editor->syncSettingsService().lastSections().rawValue, 0x0001);
}

} // namespace
} // namespace vesk::test
