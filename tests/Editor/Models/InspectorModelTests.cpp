// The inspector's model over an editor built by the composition root: each write lands
// on the edit target (the whole image, or the selected mask's own adjustments) in one
// commit, the RAW decoder's denoise follows only where it should, and each signal fires
// for its own source and only on a real change.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Masks/MaskPresentation.h"
#include "Editor/Models/InspectorModel.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

using Band = HSLAdjustments::Band;
using CurveChannel = ToneCurveAdjustments::Channel;

// Counts each of the model's signals while it lives.
struct InspectorSignalCounts {
    // One counter per signal, read after the writes a test makes.
    int shown = 0, recipe = 0, mask = 0, band = 0, channel = 0, autoKind = 0;
    // context is declared after the counters, so it is destroyed first and the lambdas are cut off
    // before the counters they capture go away.
    QObject context; // the connections end with the counter
    explicit InspectorSignalCounts(InspectorModel& m) {
        QObject::connect(&m, &InspectorModel::shownChanged, &context, [this] { ++shown; });
        QObject::connect(&m, &InspectorModel::recipeChanged, &context, [this] { ++recipe; });
        QObject::connect(&m, &InspectorModel::selectedMaskChanged, &context, [this] { ++mask; });
        QObject::connect(&m, &InspectorModel::selectedHSLBandChanged, &context, [this] { ++band; });
        QObject::connect(&m, &InspectorModel::selectedCurveChannelChanged, &context, [this] { ++channel; });
        QObject::connect(&m, &InspectorModel::activeAutoKindChanged, &context, [this] { ++autoKind; });
    }
};

// Opens a folder with one DNG photo plus a JPEG stub written by hand as IMG_2.jpg, then builds the
// model once the first photo is open.
class InspectorModelTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 1, "dng");
        dir.write("shoot/IMG_2.jpg", "stub");
        openFolder(folder);
        advance(1);
        model = std::make_unique<InspectorModel>(*editor);
    }
    void TearDown() override {
        // The model is built over *editor, so it is reset before EditorFixture::TearDown runs.
        model.reset();
        EditorFixture::TearDown();
    }
    // Pushes a radial local centred at (0.5, 0.5) with sizes 0.2 and 0.2 straight into the recipe
    // through one updateRecipe, then returns its id.
    std::string addRadial() {
        const LocalAdjustment local = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
        editor->session().updateRecipe([local](EditRecipe& r) { r.locals.push_back(local); });
        return local.id;
    }
    const EditRecipe& recipe() const { return editor->session().recipe(); }

    fs::path folder;
    std::unique_ptr<InspectorModel> model;
};

TEST_F(InspectorModelTest, WritesLandOnTheEditTargetInOneCommitEach) {
    const auto exposure = AdjustmentKeyPath::member<&GlobalAdjustments::exposureEV>();
    const auto contrast = AdjustmentKeyPath::member<&GlobalAdjustments::contrast>();
    struct Case {
        const char* name;
        bool mask;
    };
    // The same writes run twice: once with no mask selected, so the global adjustments are the
    // target, and once with the radial mask selected.
    for (const Case c : {Case{"whole image", false}, Case{"selected mask", true}}) {
        SCOPED_TRACE(c.name);
        // Wiping the recipe to its default first means each round starts with zero exposure and
        // contrast and exactly one local.
        editor->session().updateRecipe([](EditRecipe& r) { r = EditRecipe(); });
        const std::string id = addRadial();
        editor->toolState().setSelectedMaskID(c.mask ? std::optional(id) : std::nullopt);
        advance(1);
        ASSERT_EQ(model->isMaskSelected(), c.mask);
        // target and other read the recipe again on every call, so each check sees the recipe as
        // it stands after the latest commit.
        const auto target = [&]() -> const GlobalAdjustments& {
            return c.mask ? recipe().locals.at(0).adjustment : recipe().global;
        };
        const auto other = [&]() -> const GlobalAdjustments& {
            return c.mask ? recipe().global : recipe().locals.at(0).adjustment;
        };

        InspectorSignalCounts told(*model);
        model->setAdjustmentValue(exposure, 0.75);
        model->mutateActiveAdjustments([](GlobalAdjustments& a) { a.contrast = 0.25; });
        EXPECT_EQ(target().exposureEV, 0.75);
        EXPECT_EQ(target().contrast, 0.25);
        // activeAdjustments is compared by address: it must be the target inside the recipe
        // itself, not a copy of it.
        EXPECT_EQ(&model->activeAdjustments(), &target());
        EXPECT_EQ(other().exposureEV, 0);
        // Two writes give two commits, and each commit raises recipeChanged and shownChanged once.
        EXPECT_EQ(told.recipe, 2);
        EXPECT_EQ(told.shown, 2);

        // A group reset is one commit, and one undo step brings the whole group back.
        advance(1);
        // Both keys are reset as a third commit; advance(1) keeps it out of the earlier step, so a
        // single undo brings back 0.75 and 0.25 together.
        model->resetAdjustments({exposure, contrast});
        EXPECT_EQ(told.recipe, 3);
        EXPECT_EQ(target().exposureEV, 0);
        EXPECT_EQ(target().contrast, 0);
        advance(1);
        editor->session().undo();
        EXPECT_EQ(target().exposureEV, 0.75);
        EXPECT_EQ(target().contrast, 0.25);
    }
}

TEST_F(InspectorModelTest, TheRawDenoiseFollowsOnlyTheRawPhotosWholeImageWrite) {
    struct Case {
        const char* name;
        int photo;
        const char* ext;
        double expectedRaw;
    };
    // The same denoise write runs on each photo: on the DNG the decoder's luminanceNR follows to
    // 0.4, and on the JPEG it stays at 0.
    for (const Case c : {Case{"RAW", 1, "dng", 0.4}, Case{"JPEG", 2, "jpg", 0}}) {
        SCOPED_TRACE(c.name);
        editor->select(photo(folder, c.photo, c.ext));
        advance(1);
        ASSERT_EQ(model->isRaw(), c.ext == std::string("dng"));
        model->updateRecipeWithRawDenoise([](EditRecipe& r) { r.global.denoiseLuminance = 0.4; });
        EXPECT_EQ(recipe().global.denoiseLuminance, 0.4);
        EXPECT_EQ(recipe().rawParams.luminanceNR, c.expectedRaw);
        // The plain road leaves the decoder's value alone.
        model->updateRecipe([](EditRecipe& r) { r.global.denoiseLuminance = 0.1; });
        EXPECT_EQ(recipe().rawParams.luminanceNR, c.expectedRaw);
    }
}

TEST_F(InspectorModelTest, TheSelectedMaskIsReadAndLeftThroughTheModel) {
    // With no mask selected the label is empty, the intensity reads 0 and the setter writes
    // nothing to locals or to global sharpness.
    EXPECT_FALSE(model->selectedMaskLabel());
    EXPECT_EQ(model->sharpenObjectIntensity(), 0);
    model->setSharpenObjectIntensity(0.5); // nothing without a mask
    EXPECT_TRUE(recipe().locals.empty());
    EXPECT_EQ(recipe().global.sharpness, 0);

    const LocalAdjustment subject = LocalAdjustment::sharpenObject(std::nullopt);
    editor->session().updateRecipe([subject](EditRecipe& r) { r.locals.push_back(subject); });
    InspectorSignalCounts told(*model);
    // The mask is selected through toolState, not through the model, yet the model must report it:
    // one selectedMaskChanged, one shownChanged.
    editor->toolState().setSelectedMaskID(subject.id);
    EXPECT_EQ(told.mask, 1);
    EXPECT_EQ(told.shown, 1);
    EXPECT_EQ(model->selectedMaskID(), subject.id);
    EXPECT_EQ(model->selectedMaskIndex(), 0);
    EXPECT_EQ(model->selectedMaskLabel(), MaskPresentation::label(subject));
    EXPECT_TRUE(model->selectedMaskIsSubject());

    // The intensity is one commit into the mask's own adjustment, where the test expects clarity
    // 0.24 for 0.66, while global sharpness stays 0.
    model->setSharpenObjectIntensity(0.66);
    EXPECT_EQ(told.recipe, 1);
    EXPECT_EQ(model->sharpenObjectIntensity(), 0.66);
    EXPECT_DOUBLE_EQ(recipe().locals.at(0).adjustment.clarity, 0.24);
    EXPECT_EQ(recipe().global.sharpness, 0);

    // samplingRangeColor is switched on first, so the test can see that clearSelectedMask also
    // switches it off.
    editor->toolState().setSamplingRangeColor(true);
    model->clearSelectedMask();
    EXPECT_FALSE(model->isMaskSelected());
    EXPECT_FALSE(model->selectedMaskID());
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    EXPECT_EQ(told.mask, 2);
}

TEST_F(InspectorModelTest, EachSignalFollowsItsOwnSourceOnlyOnARealChange) {
    InspectorSignalCounts told(*model);

    // Setting blue changes the band and the panel; setting blue again is no change, so the band
    // count stays 1.
    model->setSelectedHSLBand(Band::blue);
    EXPECT_EQ(model->selectedHSLBand(), Band::blue);
    EXPECT_EQ(told.band, 1);
    EXPECT_EQ(told.shown, 1);
    model->setSelectedHSLBand(Band::blue);
    EXPECT_EQ(told.band, 1);

    // The curve channel is the curve card's own business: the panel is not told.
    model->setSelectedCurveChannel(CurveChannel::red);
    EXPECT_EQ(model->selectedCurveChannel(), CurveChannel::red);
    EXPECT_EQ(told.channel, 1);
    // shownChanged stays at 1 here because only the channel signal fires for a curve channel
    // change.
    EXPECT_EQ(told.shown, 1);
    model->setSelectedCurveChannel(CurveChannel::red);
    EXPECT_EQ(told.channel, 1);

    // The strip state is read first, so the toggle is checked against it whichever way it starts.
    const bool collapsed = model->maskStripCollapsed();
    model->toggleMaskStripCollapsed();
    EXPECT_EQ(model->maskStripCollapsed(), !collapsed);
    EXPECT_EQ(told.shown, 2);

    EXPECT_FALSE(model->samplingWB());
    // toggleWBPicker flips samplingWB on and then off again; turning it on counts as a shown
    // change.
    model->toggleWBPicker();
    EXPECT_TRUE(model->samplingWB());
    EXPECT_EQ(told.shown, 3); // a tool mode
    model->toggleWBPicker();
    EXPECT_FALSE(model->samplingWB());

    // An auto kind set through toolState fires only activeAutoKindChanged and raises no
    // recipeChanged.
    editor->toolState().setActiveAutoKind(AppliedAutoAdjust::levels);
    EXPECT_EQ(model->activeAutoKind(), AppliedAutoAdjust::levels);
    EXPECT_EQ(told.autoKind, 1);
    EXPECT_EQ(told.recipe, 0);
}

TEST_F(InspectorModelTest, WhiteBalanceAsShotClearsTheRawNeutralToo) {
    // Both a global temperature and a raw neutral temperature are set, so resetting to as shot
    // must clear each of them.
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.temperature = 0.2;
        r.rawParams.neutralTemperature = 4800;
    });
    // The open photo is the fixture's DNG, so isRaw holds and the raw neutral applies.
    ASSERT_TRUE(model->isRaw());
    EXPECT_FALSE(model->isWhiteBalanceAsShot());
    model->resetWhiteBalanceToAsShot();
    EXPECT_TRUE(model->isWhiteBalanceAsShot());
    EXPECT_EQ(recipe().global.temperature, 0);
    // neutralTemperature is an optional and is expected to be emptied, not set to some value.
    EXPECT_FALSE(recipe().rawParams.neutralTemperature);
}

} // namespace
} // namespace vesk::test
