// The Quick Finish panel on a headless editor: disabled without a photo, the export
// button's text and enablement, the mask mode, the three sliders on the edit target,
// the chips and their markers, "Original" and "Reset", the compare toggles, the preset
// section and the way to the detailed surface.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "App/Canvas/CropOverlayPreference.h"
#include "App/Controls/Card.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Controls/PrimaryButton.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/AutoToneButton.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/Presets/FakePresetStrengthService.h"
#include "App/Presets/PresetStrengthSection.h"
#include "App/QuickFinish/QuickFinishLookChip.h"
#include "App/QuickFinish/QuickFinishPanel.h"
#include "Editor/Models/EditorModels.h"
#include "App/QuickFinish/QuickFinishPresetSection.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk::test {
namespace {

Preset preset(const std::string& id, const std::string& name, std::optional<std::string> why = std::nullopt) {
    return Preset(id, name, std::move(why), EditRecipe());
}

class Panel : public InspectorFixture {
protected:
    Panel() { presetStrength = strength; }
    void SetUp() override {
        InspectorFixture::SetUp();
        overlay = std::make_unique<CropOverlayPreference>(Preferences::inMemory());
        makePanel();
    }
    void TearDown() override {
        quick.reset();
        overlay.reset();
        InspectorFixture::TearDown();
    }
    // The views and the models go before the editor they read is replaced.
    void dropEditorViews() {
        quick.reset();
        panel.reset();
        models.reset();
    }
    void makePanel() {
        quick.reset();
        // On the window's models over the fixture's editor (the inspector fixture's,
        // or new ones once the editor was replaced), as the application builds them.
        if (!models) models = std::make_unique<EditorModels>(*editor);
        quick = std::make_unique<QuickFinishPanel>(*models, *overlay);
        quick->resize(300, 1400);
        quick->show();
    }
    static QColor colourOf(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    static bool isEffectivelyEnabled(QWidget* w) { return w->isEnabled(); }
    void doubleClick(QWidget* w) {
        QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    }

    std::shared_ptr<FakePresetStrengthService> strength = std::make_shared<FakePresetStrengthService>();
    std::unique_ptr<CropOverlayPreference> overlay;
    std::unique_ptr<QuickFinishPanel> quick;
};

TEST_F(Panel, WithoutAPhotoEveryControlIsDisabled) {
    editor->closeFolder();
    settle();
    EXPECT_FALSE(quick->shown().hasPhoto);
    for (QWidget* w : std::initializer_list<QWidget*>{
             quick->banner(), quick->originalChip(), quick->starterChip(StarterLook::warm), quick->exposureRow(),
             quick->exportButton(), quick->advancedLink(), quick->beforeAfterToggle(), quick->autoToneButton()})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
}

TEST_F(Panel, ExportButtonTextAndEnablement) {
    EXPECT_EQ(quick->exportButton()->text().toStdString(), "Export…");
    EXPECT_TRUE(quick->exportButton()->isEnabled());

    // Three photos in the effective selection.
    dir.write("shoot/IMG_3.jpg", "stub");
    editor->open(folder);
    advance(1);
    editor->select(raw());
    advance(1);
    editor->commandClick(jpeg());
    editor->commandClick(folder / "IMG_3.jpg");
    advance(1);
    ASSERT_EQ(editor->sessionLibrary().effectiveSelection().size(), 3u);
    EXPECT_EQ(quick->exportButton()->text().toStdString(), "Export 3 photos…");
    EXPECT_TRUE(quick->exportButton()->isEnabled());

    // A photo of the selection failed to decode: disabled although the others are fine.
    dir.write("shoot/IMG_4.jpg", "stub");
    engine->undecodable.insert(folder / "IMG_4.jpg");
    editor->open(folder);
    advance(1);
    editor->select(folder / "IMG_4.jpg");
    advance(1);
    editor->select(raw());
    advance(1);
    editor->commandClick(folder / "IMG_4.jpg");
    editor->commandClick(jpeg()); // the selected photo is a good one
    advance(1);
    ASSERT_EQ(editor->preview().decodeFailedURLs().count(folder / "IMG_4.jpg"), 1u);
    ASSERT_EQ(editor->sessionLibrary().effectiveSelection().size(), 3u);
    ASSERT_TRUE(editor->selectedImageIsEditable());
    EXPECT_FALSE(quick->exportButton()->isEnabled());

    // While the selected photo is still being developed the sliders and chips work.
    engine->undecodable.clear();
    editor->select(folder / "IMG_3.jpg"); // its decode is queued, not run
    ASSERT_TRUE(editor->sessionLibrary().selectedURL());
    ASSERT_FALSE(editor->selectedImageIsEditable());
    EXPECT_FALSE(quick->exportButton()->isEnabled());
    EXPECT_TRUE(quick->exposureRow()->isEnabled());
    EXPECT_TRUE(quick->starterChip(StarterLook::warm)->isEnabled());
}

TEST_F(Panel, AMaskHidesTheLooksAndCropAndTheSlidersEditIt) {
    EXPECT_FALSE(quick->looksBlock()->isHidden());
    EXPECT_FALSE(quick->cropCard()->isHidden());
    addAndSelectRadial();
    EXPECT_TRUE(quick->looksBlock()->isHidden());
    EXPECT_TRUE(quick->cropCard()->isHidden());
    EXPECT_TRUE(quick->banner()->isMaskMode());

    DevelopSlider* slider = quick->exposureRow()->slider();
    emit slider->valueWritten(0.75);
    EXPECT_DOUBLE_EQ(local().adjustment.exposureEV, 0.75);
    EXPECT_DOUBLE_EQ(global().exposureEV, 0);
    EXPECT_DOUBLE_EQ(quick->exposureRow()->value(), 0.75);

    // Double-click on the label resets the mask's exposure, not the photo's.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1.0; });
    doubleClick(quick->exposureRow()->labelWidget());
    EXPECT_DOUBLE_EQ(local().adjustment.exposureEV, 0);
    EXPECT_DOUBLE_EQ(global().exposureEV, 1.0);

    selectMask(std::nullopt);
    EXPECT_FALSE(quick->looksBlock()->isHidden());
    EXPECT_FALSE(quick->cropCard()->isHidden());
    EXPECT_DOUBLE_EQ(quick->exposureRow()->value(), 1.0);
    // On the whole photo, a double-click on the slider resets the photo's exposure.
    doubleClick(quick->exposureRow()->slider());
    EXPECT_DOUBLE_EQ(global().exposureEV, 0);
}

TEST_F(Panel, SliderValueColours) {
    const struct {
        double value;
        QColor colour;
    } rows[] = {{0, Theme::value()}, {0.01, Theme::accent()}, {-0.01, Theme::accentNeg()}};
    for (const auto& r : rows) {
        editor->session().updateRecipe([&](EditRecipe& rec) { rec.global.saturation = r.value; });
        EXPECT_EQ(colourOf(quick->saturationRow()->valueWidget()), r.colour) << r.value;
    }
    // A programmatic update writes nothing back into the recipe: had the slider written its
    // new value back, that write would be an undo step of its own, and one undo would leave
    // the warmth where it is.
    editor->session().updateRecipe([](EditRecipe& rec) { rec.global.temperature = 0.3; });
    EXPECT_DOUBLE_EQ(quick->warmthRow()->slider()->value(), 0.3);
    EXPECT_DOUBLE_EQ(global().temperature, 0.3);
    ASSERT_TRUE(editor->session().canUndo());
    editor->session().undo();
    EXPECT_DOUBLE_EQ(global().temperature, 0);
    EXPECT_DOUBLE_EQ(quick->warmthRow()->slider()->value(), 0);
}

TEST_F(Panel, StarterChipsOriginalAndReset) {
    QuickFinishLookChip* warm = quick->starterChip(StarterLook::warm);
    QuickFinishLookChip* clear = quick->starterChip(StarterLook::clear);
    EXPECT_TRUE(quick->originalChip()->isSelected());
    EXPECT_FALSE(quick->resetButton()->isEnabled());

    warm->click();
    EXPECT_EQ(models->quickFinish().currentStarterLook(), StarterLook::warm);
    EXPECT_TRUE(warm->isSelected());
    EXPECT_FALSE(quick->originalChip()->isSelected());
    EXPECT_TRUE(quick->originalChip()->isEnabled());
    EXPECT_TRUE(quick->resetButton()->isEnabled());
    EXPECT_FALSE(warm->appearance().showsBadge);

    // A look-owned field changed by hand: the badge and tooltip on Warm only.
    emit quick->warmthRow()->slider()->valueWritten(0.9);
    ASSERT_TRUE(models->quickFinish().isCurrentStarterLookAdjusted());
    EXPECT_TRUE(warm->appearance().showsBadge);
    EXPECT_EQ(warm->toolTip().toStdString(), "You adjusted this look manually — your changes are kept");
    EXPECT_FALSE(clear->appearance().showsBadge);
    EXPECT_FALSE(quick->originalChip()->appearance().showsBadge);

    // Reset removes the look; the hand-made value stays.
    quick->resetButton()->click();
    EXPECT_EQ(models->quickFinish().currentStarterLook(), std::nullopt);
    EXPECT_DOUBLE_EQ(global().temperature, 0.9);
    EXPECT_FALSE(quick->resetButton()->isEnabled());
    EXPECT_TRUE(quick->originalChip()->isSelected());
}

TEST_F(Panel, OriginalUnderAnArmedOrEndedPreset) {
    const struct {
        const char* name;
        bool armed;
        bool ended;
        bool selected;
        bool enabled;
    } rows[] = {{"original", false, false, true, true},
                {"preset armed", true, false, false, false},
                {"preset ended", false, true, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.armed) strength->arm("P", "Film", 1.0);
        else strength->disarm();
        editor->session().updateRecipe([&](EditRecipe& rec) { rec.strengthSessionEnded = r.ended; });
        EXPECT_EQ(quick->originalChip()->isSelected(), r.selected);
        EXPECT_EQ(quick->originalChip()->isEnabled(), r.enabled);
        EXPECT_FALSE(quick->resetButton()->isEnabled());
    }
    // A starter look: "Original" enabled, not selected.
    strength->disarm();
    quick->starterChip(StarterLook::natural)->click();
    EXPECT_FALSE(quick->originalChip()->isSelected());
    EXPECT_TRUE(quick->originalChip()->isEnabled());
}

TEST_F(Panel, CompareTogglesShowAndSetTheEditorsModes) {
    quick->beforeAfterToggle()->click();
    EXPECT_TRUE(editor->showBefore());
    quick->splitToggle()->click();
    EXPECT_TRUE(editor->showSplitCompare());
    EXPECT_FALSE(editor->showBefore());
    EXPECT_FALSE(quick->beforeAfterToggle()->isChecked());
    EXPECT_TRUE(quick->splitToggle()->isChecked());
    quick->beforeAfterToggle()->click();
    EXPECT_TRUE(quick->beforeAfterToggle()->isChecked());
    EXPECT_FALSE(quick->splitToggle()->isChecked());
    editor->setShowBefore(false);
    EXPECT_FALSE(quick->beforeAfterToggle()->isChecked());
}

TEST_F(Panel, AdvancedShowsTheDetailedSurfaceWithTheRecipeUnchanged) {
    quick->starterChip(StarterLook::clear)->click();
    const EditRecipe before = editor->session().recipe();
    ASSERT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::quickFinish);
    quick->advancedLink()->click();
    EXPECT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::detailed);
    EXPECT_EQ(editor->session().recipe(), before);
}

TEST_F(Panel, ASliderDragRedrawsNeitherCropCardNorStrengthRow) {
    strength->arm("P", "Film", 0.5);
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    DevelopSlider* slider = quick->exposureRow()->slider();
    for (double v : {0.1, 0.2, 0.3}) emit slider->valueWritten(v);
    std::map<std::string, std::int64_t> counts;
    for (const auto& [name, n] : PerfLog::snapshot().counts) counts[name] = n;
    PerfLog::setEnabledForTesting(false);
    EXPECT_EQ(counts["QuickFinishPanel.body"], 3);
    EXPECT_EQ(counts["PresetStrengthSection.body"], 0);
    EXPECT_EQ(counts["QuickFinishPresetSection.body"], 0);
    EXPECT_EQ(counts["CropSection.body"], 0);
}

// The application's library over the given pack and no stored presets.
std::shared_ptr<PresetLibraryService> libraryOf(std::vector<Preset> pack) {
    return std::make_shared<StoredPresetLibraryService>(
        [pack] { return pack; }, [] { return std::vector<Preset>{}; },
        [](const Preset&) -> Expected<void, std::string> { return unexpected(std::string("not here")); });
}

// The chips start from an empty pack.
class PresetChips : public Panel {
protected:
    PresetChips() { presetLibrary = libraryOf({}); }
};

TEST_F(PresetChips, GroupsByListAndChoosingAppliesAtFullStrength) {
    // No presets: only the strength row.
    auto items = quick->presetSection()->shownItems();
    ASSERT_EQ(items.size(), 0u); // the row is empty too, with no session
    EXPECT_TRUE(quick->presetSection()->isHidden()); // and takes no room
    strength->arm("X", "Film", 0.5);
    EXPECT_FALSE(quick->presetSection()->isHidden());
    items = quick->presetSection()->shownItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], quick->presetSection()->strengthRow());
    strength->disarm();

    // User presets without built-ins: "My Presets" first, straight above the row. A user
    // preset named like a localisation key keeps its name.
    struct UserLibrary final : PresetLibraryService {
        std::vector<Preset> users;
        void attach(std::weak_ptr<PresetLibraryHost>) override {}
        std::vector<Preset> builtIns() const override { return {}; }
        std::vector<Preset> userPresets() const override { return users; }
        void refresh() override { emit presetsChanged(); }
        void saveCurrent(const std::string&) override {}
    };
    auto library = std::make_shared<UserLibrary>();
    library->users = {preset("U1", "Export…"), preset("U2", "Mine")};
    dropEditorViews();
    editor.reset();
    EditorStateServices s = makeServices();
    s.presetLibrary = library;
    editor = composeEditor(main, std::move(s));
    openFolder(folder);
    advance(1);
    makePanel();
    strength->arm("X", "Film", 0.5);
    items = quick->presetSection()->shownItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], static_cast<QWidget*>(quick->presetSection()->userGroup()));
    EXPECT_EQ(quick->presetSection()->userGroup()->titleLabel()->text(), "My Presets");
    EXPECT_EQ(quick->presetSection()->builtInGroup(), nullptr);
    ASSERT_EQ(quick->presetSection()->userChips().size(), 2u);
    EXPECT_EQ(quick->presetSection()->userChips()[0]->title(), "Export…");

    // Choosing a chip applies at full strength and selects that chip only, also again.
    strength->disarm();
    QuickFinishLookChip* mine = quick->presetSection()->userChips()[1];
    mine->click();
    ASSERT_EQ(strength->applied.size(), 1u);
    EXPECT_EQ(strength->applied[0], std::make_pair(std::string("U2"), 1.0));
    EXPECT_TRUE(mine->isSelected());
    EXPECT_FALSE(quick->presetSection()->userChips()[0]->isSelected());
    EXPECT_FALSE(quick->originalChip()->isEnabled());
    mine->click();
    EXPECT_EQ(strength->applied.size(), 2u);

    // A starter look applied afterwards takes the selection.
    quick->starterChip(StarterLook::warm)->click();
    EXPECT_FALSE(mine->isSelected());
    EXPECT_TRUE(quick->starterChip(StarterLook::warm)->isSelected());
}

TEST_F(PresetChips, BuiltInsComeFirstWithLocalisedTitlesAndIntent) {
    presetLibrary = libraryOf({preset("B1", "Soft Film", std::string("Gentle contrast")), preset("B2", "Punch")});
    dropEditorViews();
    editor.reset();
    build();
    openFolder(folder);
    advance(1);
    makePanel();
    auto* section = quick->presetSection();
    ASSERT_NE(section->builtInGroup(), nullptr);
    EXPECT_EQ(section->builtInGroup()->titleLabel()->text(), "Built-in");
    ASSERT_EQ(section->builtInChips().size(), 2u);
    EXPECT_EQ(section->builtInChips()[0]->help(), "Gentle contrast");
    EXPECT_EQ(section->builtInChips()[1]->help(), "");
    EXPECT_EQ(section->shownItems().front(), static_cast<QWidget*>(section->builtInGroup()));
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// "Export…" runs the Photo menu's JPEG export of the selection through the controller.
TEST_F(Panel, ExportRequestsAJPEGOfTheSelection) {
    std::vector<std::pair<fs::path, ExportFormat>> written;
    ExportController::Preparation p;
    p.selectDestination = [this](const ExportController::DestinationRequest&) -> std::optional<fs::path> {
        return dir / "out";
    };
    p.unresolvedRecoveryBackups = [](const std::vector<fs::path>&) {
        return Expected<std::map<fs::path, fs::path>, Error>(std::map<fs::path, fs::path>{});
    };
    p.exportImage = [&written](const EditRecipe&, const fs::path& source, const fs::path& folder, ExportFormat format,
                               std::optional<double> scale, std::optional<UpscaleMethod> method, std::stop_token) {
        EXPECT_FALSE(scale.has_value());
        EXPECT_FALSE(method.has_value());
        written.emplace_back(source, format);
        return ExportService::Output{folder / source.filename(), {}};
    };
    auto controller = std::make_shared<ExportController>(main, std::move(p), standardPreferences);
    dropEditorViews();
    editor.reset();
    EditorStateServices s = makeServices();
    s.exportController = controller;
    editor = composeEditor(main, std::move(s));
    openFolder(folder);
    advance(1);
    editor->commandClick(jpeg());
    advance(1);
    makePanel();
    ASSERT_EQ(quick->exportButton()->text().toStdString(), "Export 2 photos…");
    ASSERT_TRUE(quick->exportButton()->isEnabled());
    quick->exportButton()->click();
    controller->waitForBatchThread();
    settle();
    ASSERT_EQ(written.size(), 2u);
    for (const auto& [source, format] : written) EXPECT_EQ(format, ExportFormat::jpeg);
}

} // namespace
} // namespace vesk::test
