// The Enhance section on a headless editor: segments, pickers and captions from the
// recipe and the installed models, and the installation flow through a stand-in folder
// chooser with the real store (installs run on a worker; their outcome comes back
// through the editor's main queue).

#include <gtest/gtest.h>


#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "App/Inspector/EnhanceSection.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "InspectorTestSupport.h"
#include "TestSupport/RampImage.h"

namespace vesk {
namespace {

using models::Model;
namespace ModelStore = models::ModelStore;

class EnhanceCard : public test::InspectorFixture {
protected:
    void SetUp() override {
        test::InspectorFixture::SetUp();
        ModelStore::resetForTesting();
        section = panel->enhanceSection();
        ASSERT_NE(section, nullptr);
        section->modelsDisclosure()->setChecked(true);
    }
    void TearDown() override {
        ModelStore::resetForTesting();
        test::InspectorFixture::TearDown();
    }

    // A package folder of the model's exact name (the store never looks inside).
    fs::path package(Model m) {
        const std::string name(ModelStore::modelNames(m).packageFileName);
        dir.write("picked/" + name + "/model.onnx", "weights");
        return dir / "picked" / name;
    }

    // Lets the install worker finish and its outcome reach the section.
    void finishInstall() {
        section->waitForInstallWork();
        advance(0.01);
        ASSERT_FALSE(section->installingModel()) << "the install never came back";
    }

    bool shown(QWidget* w) const { return w->isVisibleTo(panel.get()); }

    EnhanceSection* section = nullptr;
};

TEST_F(EnhanceCard, SegmentsFollowTheStoredFactorAndAnyOtherSelectsNone) {
    struct Case {
        double factor;
        int checked; // -1: none
        bool readout;
    };
    for (const Case c : {Case{1, 0, false}, Case{2, 1, true}, Case{4, 2, true}, Case{3, -1, true}}) {
        editor->session().updateRecipe([&](EditRecipe& r) { r.upscale.factor = c.factor; });
        advance(1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(section->factorButton(i)->isChecked(), i == c.checked) << c.factor;
        EXPECT_FALSE(shown(section->upscaleMethodPicker())) << "no model, no method picker";
        if (c.factor == 1)
            EXPECT_EQ(section->upscaleCaption()->text().toStdString(), "Off — no enlargement will be applied on export.");
        else
            EXPECT_EQ(section->upscaleCaption()->text().toStdString(),
                      "Requested: Lanczos. Actual path is shown after export.");
    }
    section->factorButton(1)->click();
    advance(1);
    EXPECT_EQ(editor->session().recipe().upscale.factor, 2);
    EXPECT_TRUE(section->factorButton(1)->isChecked());
}

// An export with Enlarge 2× through the application's own export path (a real photo,
// the live exporter) tells the caption which enlargement it took, without the
// enlargement being touched again.
TEST_F(EnhanceCard, AnEnlargedExportTellsTheCaptionWhichPathItTook) {
    panel.reset();
    models.reset();
    editor = composeEditor(main, makeServices(), [this](const ExportController::DestinationRequest&) {
        return std::optional<fs::path>(dir / "out");
    });
    test::writeRampJpeg(dir, "real/photo.jpg", 48, 32);
    openFolder(dir / "real");
    advance(1);
    makeAdjustmentsPanel();
    section = panel->enhanceSection();
    ASSERT_TRUE(editor->selectedImageIsEditable());

    editor->setUpscaleFactor(2);
    advance(1);
    ASSERT_EQ(section->upscaleCaption()->text().toStdString(),
              "Requested: Lanczos. Actual path is shown after export.");
    editor->exportController().requestExport(ExportScope::selected, ExportFormat::jpeg);
    editor->exportController().waitForBatchThread();
    settle();
    ASSERT_TRUE(fs::exists(dir / "out" / "photo.jpg"));
    EXPECT_EQ(section->upscaleCaption()->text().toStdString(), "Last matching export used Lanczos.");
    EXPECT_EQ(section->deblurCaption()->text().toStdString(), "Off — no deblur will be applied on export.");
}

TEST_F(EnhanceCard, ANonRawPhotoDimsTheNoiseSliderAndSaysWhy) {
    EXPECT_TRUE(section->noiseSlider()->isEnabled());
    selectJpeg();
    EXPECT_FALSE(section->noiseSlider()->isEnabled());
    EXPECT_EQ(section->noiseHint()->text().toStdString(), "Only available for RAW images");
}

TEST_F(EnhanceCard, ASuccessfulInstallShowsTheMethodPickerUnasked) {
    editor->setUpscaleFactor(2);
    advance(1);
    ASSERT_FALSE(shown(section->upscaleMethodPicker()));
    const fs::path chosen = package(Model::realESRGAN);
    section->setFolderChooser([&](QWidget*, Model) { return ModelFolderChoice{ModelFolderChoice::Kind::chosen, chosen}; });
    section->installButton(Model::realESRGAN)->click();
    ASSERT_EQ(section->installingModel(), Model::realESRGAN);
    // While one install runs no other can start, and progress is shown.
    EXPECT_FALSE(section->installButton(Model::realESRGAN)->isEnabled());
    EXPECT_FALSE(section->installButton(Model::restormer)->isEnabled());
    EXPECT_TRUE(section->revealButton()->isEnabled());
    EXPECT_TRUE(shown(section->progressRow()));
    finishInstall();
    EXPECT_TRUE(section->installButton(Model::restormer)->isEnabled());
    EXPECT_FALSE(shown(section->progressRow()));
    EXPECT_TRUE(shown(section->upscaleMethodPicker()));
    EXPECT_EQ(section->feedback()->text().toStdString(),
              "Installed Real-ESRGAN. Zavon Photo will validate it when an export uses it.");
    EXPECT_EQ(section->installButton(Model::realESRGAN)->text().toStdString(), "Replace Real-ESRGAN…");
}

TEST_F(EnhanceCard, CancelIsSilentAndAChooserErrorSaysTheFolderCouldNotBeOpened) {
    section->setFolderChooser([](QWidget*, Model) { return ModelFolderChoice{ModelFolderChoice::Kind::cancelled, {}}; });
    section->installButton(Model::restormer)->click();
    EXPECT_FALSE(section->installingModel());
    EXPECT_FALSE(shown(section->feedback()));

    section->setFolderChooser([](QWidget*, Model) { return ModelFolderChoice{ModelFolderChoice::Kind::failed, {}}; });
    section->installButton(Model::restormer)->click();
    EXPECT_FALSE(section->installingModel());
    EXPECT_TRUE(shown(section->feedback()));
    EXPECT_EQ(section->feedback()->text().toStdString(),
              "Couldn’t install Restormer: The selected folder could not be opened.");
}

TEST_F(EnhanceCard, AWrongFolderNameFailsWithTheExactNameExpected) {
    dir.write("picked/mine/model.onnx", "weights");
    const fs::path chosen = dir / "picked" / "mine";
    section->setFolderChooser([&](QWidget*, Model) { return ModelFolderChoice{ModelFolderChoice::Kind::chosen, chosen}; });
    section->installButton(Model::restormer)->click();
    finishInstall();
    EXPECT_EQ(section->feedback()->text().toStdString(),
              "Couldn’t install Restormer: Select the exact folder Restormer.vmodel.");
    EXPECT_EQ(section->installButton(Model::restormer)->text().toStdString(), "Install Restormer…");
}

// Closing the section (as quitting does) waits for its install, so the completion is
// queued before the main queue can go; it then finds no section.
TEST_F(EnhanceCard, ClosingTheSectionWaitsForItsInstallWhoseOutcomeThenReachesNothing) {
    const fs::path chosen = package(Model::restormer);
    section->setFolderChooser([&](QWidget*, Model) { return ModelFolderChoice{ModelFolderChoice::Kind::chosen, chosen}; });
    section->installButton(Model::restormer)->click();
    panel.reset(); // the section goes with its panel
    EXPECT_TRUE(ModelStore::hasRestormer());
    advance(0.1); // the completion runs and finds no section
    EXPECT_TRUE(ModelStore::hasRestormer());
}

TEST_F(EnhanceCard, RevealPreparesTheModelsFolderAndShowsIt) {
    std::optional<fs::path> revealed;
    section->setRevealer([&](const fs::path& p) { revealed = p; });
    section->revealButton()->click();
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->string(), ModelStore::modelsDirectory());
    EXPECT_TRUE(fs::is_directory(*revealed));

    // A file where the folder belongs: nothing is revealed.
    fs::remove_all(*revealed);
    dir.write(fs::relative(*revealed, dir.path()).string(), "not a folder");
    revealed.reset();
    section->revealButton()->click();
    EXPECT_FALSE(revealed);
}

} // namespace
} // namespace vesk
