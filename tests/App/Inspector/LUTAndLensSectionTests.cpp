// The LUT section (choosing, loading off the main thread, the amount, removing, invalid
// and oversized files) and the lens section (caption and toggle rules, live lens
// information, slider writes and the one-step reset).

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "App/Controls/DevelopSlider.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "Editor/Models/DevelopModel.h"
#include "App/Inspector/LUTSection.h"
#include "App/Inspector/LensSection.h"
#include "App/Inspector/SectionBuilders.h"
#include "Engine/Color/CubeLUT.h"

namespace vesk::test {
namespace {

// Builds the text of a .cube file: a LUT_3D_SIZE header, then `lines` copies of one RGB row.
// cube(2, 8) gives the 2 × 2 × 2 = 8 rows that a size of 2 needs. cube(2, 7) is one row short, and
// the section must reject it as invalid.
std::string cube(int size, int lines) {
    std::string text = "LUT_3D_SIZE " + std::to_string(size) + "\n";
    for (int i = 0; i < lines; ++i) text += "0.5 0.25 0.125\n";
    return text;
}

// Drives the LUT section through an injected file chooser instead of a real dialog. Results are
// read back from the recipe in the editor's session.
class LUTCard : public InspectorFixture {
protected:
    LUTSection& section() { return *panel->lutSection(); }
    // The next choice of the file dialog.
    void choose(std::optional<fs::path> file) {
        // The chooser captures the answer by value and records the folder it was asked to start
        // in. Returning nullopt acts as a cancelled dialog.
        section().setFileChooser([this, file](QWidget*, const fs::path& start) {
            startedIn = start;
            return file;
        });
    }
    // The file is read off the main thread: in the test below, running only the main queue leaves
    // no LUT. So settle() must run before any result can be checked.
    void load(const std::optional<fs::path>& file) {
        choose(file);
        section().loadLUT();
        settle();
    }
    // The recipe's LUT reference; it is empty while no LUT is loaded.
    const std::optional<LUTRef>& lut() const { return editor->session().recipe().lut; }
    fs::path startedIn;
};

// The dialog starts in the folder of the photos, not in the working folder.
TEST_F(LUTCard, TheFileDialogStartsInThePhotoFolder) {
    // A cancelled choice still records where the dialog started.
    load(std::nullopt);
    EXPECT_EQ(startedIn, folder);
}

TEST_F(LUTCard, AValidFileStartsAtOneOrKeepsTheAmountSetBefore) {
    EXPECT_FALSE(section().loadButton()->isHidden());
    EXPECT_TRUE(section().lutRows()->isHidden());
    const fs::path first = dir.write("looks/first.cube", cube(2, 8));
    const fs::path second = dir.write("looks/second.cube", cube(2, 8));

    // Clicking the load button takes the same path as loadLUT().
    choose(first);
    section().loadButton()->click();
    main.runReady();
    EXPECT_FALSE(lut()); // read on the file queue, not here
    settle();
    ASSERT_TRUE(lut());
    // A first LUT starts at full strength, and the amount is shown with two decimals.
    EXPECT_EQ(lut()->amount, 1);
    EXPECT_TRUE(section().loadButton()->isHidden());
    EXPECT_FALSE(section().lutRows()->isHidden());
    EXPECT_EQ(section().nameLabel()->text(), QStringLiteral("first.cube"));
    EXPECT_EQ(section().amountText()->text(), QStringLiteral("1.00"));

    // Emitting valueWritten stands in for the user moving the slider.
    emit section().amountSlider()->valueWritten(0.5);
    EXPECT_EQ(section().amountText()->text(), QStringLiteral("0.50"));
    // Replacing one LUT with another keeps the amount set before, here 0.5, instead of going back
    // to 1.
    load(second);
    EXPECT_EQ(lut()->path, second.string());
    EXPECT_EQ(lut()->amount, 0.5);
    // A double-click on the amount slider puts the amount back to 1.
    QTest::mouseDClick(section().amountSlider(), Qt::LeftButton);
    EXPECT_EQ(lut()->amount, 1);
    emit section().amountSlider()->valueWritten(0.25);

    // Removing drops the LUT and shows the load button again. The 0.25 written just before is not
    // carried over, so the next load starts at 1.00.
    section().removeButton()->click();
    EXPECT_FALSE(lut());
    EXPECT_FALSE(section().loadButton()->isHidden());
    load(first);
    EXPECT_EQ(section().amountText()->text(), QStringLiteral("1.00"));

    // Cancelling the dialog changes nothing.
    load(std::nullopt);
    EXPECT_EQ(lut()->path, first.string());
}

TEST_F(LUTCard, InvalidAndOversizedFilesLeaveTheButtonAndAStatusThatStays) {
    const fs::path huge = dir / "looks/huge.cube";
    fs::create_directories(huge.parent_path());
    {
        std::ofstream(huge) << "LUT_3D_SIZE 2\n";
        // The file holds only a header and is one byte over the limit, so the size alone has to
        // cause the rejection.
        fs::resize_file(huge, CubeLUT::maxFileBytes + 1); // sparse: no disk space used
    }
    // Three ways to fail: a 1D LUT, a 3D table missing a row, and an oversized file. All three
    // give the same message and leave no LUT.
    const fs::path cases[] = {dir.write("looks/oned.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"),
                              dir.write("looks/short.cube", cube(2, 7)), huge};
    for (const fs::path& file : cases) {
        SCOPED_TRACE(file.filename().string());
        load(file);
        EXPECT_FALSE(lut());
        EXPECT_FALSE(section().loadButton()->isHidden());
        const std::string expected =
            "Couldn't read LUT \u201C" + file.filename().string() + "\u201D \u2014 not a valid .cube";
        EXPECT_EQ(editor->statusLine().statusMessage(), expected);
        // Half a unit past the lifetime of a success message, the failure status must be gone.
        advance(StatusLifetime::successInfo + 0.5);
        EXPECT_NE(editor->statusLine().statusMessage(), expected); // leaves like any soft failure
    }
}

TEST_F(LUTCard, ALongNameIsShortenedInTheMiddleAndOnlyTheLutTakesPartInTheSnapshot) {
    const std::string name = "a-very-long-creative-look-name-that-cannot-fit-in-the-row-at-all-final.cube";
    load(dir.write("looks/" + name, cube(2, 8)));
    MiddleElidedLabel* label = section().nameLabel();
    // At 120 wide the name cannot fit, which forces the label to elide it.
    label->resize(120, label->height());
    const QString shown = label->shownText();
    // The ellipsis (U+2026) stands in the middle, so both the start of the name and its extension
    // stay visible.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".cube")));

    // Path and amount both take part; a path spelled from other pieces is still the same.
    EXPECT_EQ(LUTSnapshot{LUTRef(std::string("/a") + ".cube", 0.25 + 0.25)}, LUTSnapshot{LUTRef("/a.cube", 0.5)});
    EXPECT_NE(LUTSnapshot{LUTRef("/a.cube", 0.5)}, LUTSnapshot{LUTRef("/a.cube", 0.6)});
    EXPECT_NE(LUTSnapshot{LUTRef("/a.cube", 0.5)}, LUTSnapshot{LUTRef("/b.cube", 0.5)});
    // A snapshot holding a LUT differs from one with none.
    EXPECT_NE(LUTSnapshot{LUTRef("/a.cube", 0.5)}, LUTSnapshot{});
}

TEST(LensRules, CaptionAndToggleFollowFormatAndLensInformation) {
    const RawLensInfo named{std::string("EF 50mm f/1.8"), true};
    const RawLensInfo unsupported{std::string("Odd Lens"), false};
    const RawLensInfo supportedNoName{std::nullopt, true};
    struct Case {
        const char* name;
        bool isRaw;
        std::optional<RawLensInfo> info;
        std::string caption;
        bool enabled;
    };
    // A non-RAW photo disables the toggle even when a lens is named. A RAW photo with no
    // information yet keeps the toggle enabled. An unsupported lens disables it. A supported lens
    // without a name falls back to the "not detected" caption but stays enabled.
    const Case cases[] = {
        {"not RAW", false, named, "No lens correction available for this format", false},
        {"RAW, not yet known", true, std::nullopt, "Lens not detected", true},
        {"RAW, no profile", true, unsupported, "No built-in profile for this lens", false},
        {"RAW, supported", true, named, "EF 50mm f/1.8", true},
        {"RAW, supported without a name", true, supportedNoName, "Lens not detected", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lensCaption(c.isRaw, c.info), c.caption);
        EXPECT_EQ(lensToggleEnabled(c.isRaw, c.info), c.enabled);
    }
    // -0 and 0 compare equal.
    LensSnapshot a, b;
    // The default distortion is 0; here only the sign of zero differs.
    b.lens.distortion = -0.0;
    EXPECT_EQ(a, b);
}

class LensCard : public InspectorFixture {
protected:
    LensSection& section() { return *panel->lensSection(); }
    const EditRecipe& recipe() const { return editor->session().recipe(); }
};

TEST_F(LensCard, ARawPhotoShowsItsLensAndAJpegCannotBeCorrected) {
    // The fixture's selected photo is a RAW with lens information, so the toggle starts enabled
    // and the caption shows the lens.
    ASSERT_TRUE(DevelopModel(*editor).selectedLensInfo());
    EXPECT_TRUE(section().autoToggle()->isEnabled());
    EXPECT_EQ(section().caption()->text(), QStringLiteral("lens of IMG_1.dng"));

    selectJpeg();
    EXPECT_FALSE(section().autoToggle()->isEnabled());
    EXPECT_EQ(section().caption()->text(), QStringLiteral("No lens correction available for this format"));
    // The sliders still edit a JPEG's recipe; the ranges keep their signs.
    emit section().row(LensSection::distortion)->slider()->valueWritten(-0.3);
    EXPECT_EQ(recipe().lens.distortion, -0.3);
    // Defringe amounts start at 0, while chromatic aberration spans both signs from -1.
    EXPECT_EQ(section().row(LensSection::defringePurple)->range().lowerBound, 0);
    EXPECT_EQ(section().row(LensSection::caRedCyan)->range().lowerBound, -1);
}

TEST_F(LensCard, TheToggleWritesTheFlagAndADoubleClickResetsOneField) {
    // The fixture starts with automatic correction on, so one click turns the flag off in the
    // recipe and unchecks the toggle.
    section().autoToggle()->click();
    EXPECT_FALSE(recipe().rawParams.lensCorrectionAuto);
    EXPECT_FALSE(section().autoToggle()->isChecked());
    // Both defringe fields are set in one recipe update, so the double-click below can show that
    // it clears only its own field.
    editor->session().updateRecipe([](EditRecipe& r) {
        r.lens.defringeGreen = 0.4;
        r.lens.defringePurple = 0.3;
    });
    QTest::mouseDClick(section().row(LensSection::defringeGreen)->labelWidget(), Qt::LeftButton);
    EXPECT_EQ(recipe().lens.defringeGreen, 0);
    EXPECT_EQ(recipe().lens.defringePurple, 0.3);
}

TEST_F(LensCard, TheResetIsOneUndoStepOnRawAndOtherPhotos) {
    struct Case {
        const char* name;
        bool jpeg;
        bool flagAfter;
    };
    // On RAW the reset turns automatic correction back on; on a JPEG the flag stays off.
    for (const Case c : {Case{"RAW", false, true}, Case{"JPEG", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.jpeg) selectJpeg();
        editor->session().updateRecipe([](EditRecipe& r) {
            r.lens.distortion = 0.4;
            r.lens.vignetteCorrection = 0.2;
            r.rawParams.lensCorrectionAuto = false;
        });
        advance(1); // the undo step of the setup closes
        // Closing the setup's undo step first lets the reset form a step of its own, so one undo
        // must undo exactly the reset.
        const EditRecipe before = recipe();
        section().card()->resetButton()->click();
        EXPECT_TRUE(recipe().lens.isNeutral());
        EXPECT_EQ(recipe().rawParams.lensCorrectionAuto, c.flagAfter);
        // One undo restores both lens values and the flag together, which shows the reset was a
        // single step.
        editor->session().undo();
        EXPECT_EQ(recipe().lens, before.lens);
        EXPECT_EQ(recipe().rawParams.lensCorrectionAuto, false);
    }
}

} // namespace
} // namespace vesk::test
