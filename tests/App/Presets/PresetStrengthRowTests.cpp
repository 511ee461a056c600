// The preset strength row: its texts, its state from the session and the ended flag,
// and the card on a headless editor (armed, ended and hidden; the double-click to the
// full preset; a drag reported to the editor; no redraw on an unchanged state).

#include <cmath>
#include <limits>

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include "App/Controls/Card.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Design/Theme.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "App/Presets/FakePresetStrengthService.h"
#include "App/Presets/PresetStrengthRow.h"
#include "App/Presets/PresetStrengthSection.h"
#include "Editor/Models/EditorModels.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk::test {
namespace {

using Kind = PresetStrengthRowState::Kind;
// NaN and both infinities are all expected to read "100%". Finite values outside [0, 1] clamp
// instead: -0.2 reads "0%" and 1.7 reads "100%".
constexpr double kStrengthNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStrengthInf = std::numeric_limits<double>::infinity();

// The label rounds to the nearest whole percent: 0.125 gives 12.5, shown as 13%; 0.995 gives 100%;
// 0.994 gives 99%; 0.005 gives 1%.
TEST(PresetStrengthText, PercentLabel) {
    const struct {
        double strength;
        const char* text;
    } rows[] = {{0.125, "13%"}, {1, "100%"},    {0.995, "100%"}, {0.005, "1%"}, {kStrengthNaN, "100%"},
                {-0.2, "0%"},   {kStrengthInf, "100%"}, {-kStrengthInf, "100%"}, {1.7, "100%"}, {0, "0%"},
                {0.4, "40%"},   {0.994, "99%"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.strength);
        EXPECT_EQ(PresetStrengthRowText::percentLabel(r.strength), r.text);
    }
}

// The names come out in a fixed order (LUT, masks, white balance, lens Auto) whichever flags are
// combined. With no flags there are no names and no caption.
TEST(PresetStrengthText, ClassNamesAndCaption) {
    using F = CategoricalDiffFlags;
    const struct {
        std::uint8_t flags;
        std::vector<std::string> names;
        std::optional<std::string> caption;
    } rows[] = {
        {0, {}, std::nullopt},
        {F::lut | F::locals, {"LUT", "masks"}, "Preset replaces LUT, masks — Strength blends tone & color."},
        {F::lensCorrectionAuto | F::rawWhiteBalance | F::locals | F::lut,
         {"LUT", "masks", "white balance", "lens Auto"},
         "Preset replaces LUT, masks, white balance, lens Auto — Strength blends tone & color."},
        {F::rawWhiteBalance, {"white balance"}, "Preset replaces white balance — Strength blends tone & color."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.flags));
        EXPECT_EQ(PresetStrengthRowText::categoricalClassNames(F(r.flags)), r.names);
        EXPECT_EQ(PresetStrengthRowText::categoricalCaption(F(r.flags)), r.caption);
    }
    // Each name passes through the translation, the joined list through the format.
    const auto upper = [](const std::string& s) { return "<" + s + ">"; };
    const auto format = [](const std::string& joined) { return "[" + joined + "]"; };
    EXPECT_EQ(PresetStrengthRowText::categoricalCaption(F(F::lut | F::lensCorrectionAuto), upper, format),
              "[<LUT>, <lens Auto>]");
    EXPECT_EQ(PresetStrengthRowText::categoricalCaption(F(0), upper, format), std::nullopt);
}

// With neither a session nor the flag the row is hidden, and the ended flag alone gives ended. Any
// session gives armed, whatever the flag says.
TEST(PresetStrengthRowStateTest, FromSessionAndFlag) {
    ActivePresetStrength session;
    session.presetName = "Film";
    session.strength = 0.4;
    session.categoricalDiff = CategoricalDiffFlags(CategoricalDiffFlags::lut);
    const struct {
        bool hasSession;
        bool ended;
        Kind kind;
    } rows[] = {{false, false, Kind::hidden}, {false, true, Kind::ended}, {true, false, Kind::armed},
                {true, true, Kind::armed}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hasSession << r.ended);
        const auto state =
            PresetStrengthRowState::from(r.hasSession ? std::optional(session) : std::nullopt, r.ended);
        EXPECT_EQ(state.kind(), r.kind);
        if (r.kind == Kind::armed) {
            EXPECT_EQ(state, PresetStrengthRowState::armed("Film", 0.4, session.categoricalDiff));
        }
    }
    // States that differ only in strength differ, so the row follows a drag.
    EXPECT_NE(PresetStrengthRowState::armed("Film", 0.4, {}), PresetStrengthRowState::armed("Film", 0.41, {}));
    EXPECT_EQ(PresetStrengthRowState::armed("Film", 0.4, {}), PresetStrengthRowState::armed("Film", 0.4, {}));
}

// The fake is installed in the constructor, so it is already in place when InspectorFixture::SetUp
// runs. The section sits in a vertical layout on a host widget, which owns it through Qt
// parenting.
class StrengthRow : public InspectorFixture {
protected:
    StrengthRow() { presetStrength = strength; }
    void SetUp() override {
        InspectorFixture::SetUp();
        // The window's models over the fixture's editor, as the application builds them.
        models = std::make_unique<EditorModels>(*editor);
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        row = new PresetStrengthSection(models->presets(), host.get());
        layout->addWidget(row);
        host->resize(300, 200);
        host->show();
    }
    void TearDown() override {
        // Dropping the host deletes the section, and it goes before the models whose presets model
        // it was built on.
        host.reset();
        models.reset();
        InspectorFixture::TearDown();
    }
    // Writes the ended flag through the session, just as an edit would, so the row hears of it
    // from the recipe.
    void setEnded(bool ended) {
        editor->session().updateRecipe([ended](EditRecipe& r) { r.strengthSessionEnded = ended; });
    }
    // Reads the palette's WindowText colour, which the row sets on its labels.
    static QColor colourOf(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    void doubleClick(QWidget* w) {
        QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    }

    std::shared_ptr<FakePresetStrengthService> strength = std::make_shared<FakePresetStrengthService>();
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<QWidget> host;
    PresetStrengthSection* row = nullptr;
};

TEST_F(StrengthRow, ShowsEachStateAndASessionWinsOverTheFlag) {
    // No session, flag clear: nothing.
    EXPECT_TRUE(row->isHidden());

    // No session, flag set: the disabled placeholder.
    setEnded(true);
    EXPECT_FALSE(row->isHidden());
    EXPECT_FALSE(row->endedBox()->isHidden());
    EXPECT_TRUE(row->armedBox()->isHidden());
    EXPECT_EQ(row->explanationLabel()->text().toStdString(),
              "Strength applies until the photo is closed — re-apply the preset to adjust");
    EXPECT_EQ(row->endedBox()->accessibleName(), "Strength");

    // A session wins over the flag: the armed card, its caption naming what is replaced.
    strength->arm("ID", "Film", 0.125, CategoricalDiffFlags::lut | CategoricalDiffFlags::locals);
    EXPECT_TRUE(row->endedBox()->isHidden());
    EXPECT_FALSE(row->armedBox()->isHidden());
    EXPECT_EQ(row->titleLabel()->text().toStdString(), "Film · Strength");
    EXPECT_EQ(row->percentLabel()->text(), "13%");
    EXPECT_EQ(colourOf(row->percentLabel()), Theme::accent());
    EXPECT_EQ(row->slider()->value(), 0.125);
    EXPECT_FALSE(row->captionLabel()->isHidden());
    EXPECT_EQ(row->captionLabel()->text().toStdString(),
              "Preset replaces LUT, masks — Strength blends tone & color.");

    // Full strength in the value colour; a preset that only blends has no caption.
    strength->arm("ID", "Film", 1.0);
    EXPECT_EQ(row->percentLabel()->text(), "100%");
    EXPECT_EQ(colourOf(row->percentLabel()), Theme::value());
    EXPECT_TRUE(row->captionLabel()->isHidden());

    // Session cleared and flag clear: nothing again.
    strength->disarm();
    setEnded(false);
    EXPECT_TRUE(row->isHidden());
}

TEST_F(StrengthRow, DoubleClickOnTitleOrSliderAsksForTheFullPreset) {
    strength->arm("ID", "Film", 0.4);
    // Before each target the strengths are cleared and the session re-armed at 0.4, so each
    // double-click's own write of 1.0 is checked. The fake's emit then drives the label to 100%.
    for (QWidget* target : {static_cast<QWidget*>(row->titleLabel()), static_cast<QWidget*>(row->slider())}) {
        strength->strengths.clear();
        strength->arm("ID", "Film", 0.4);
        doubleClick(target);
        ASSERT_FALSE(strength->strengths.empty());
        EXPECT_EQ(strength->strengths.back(), 1.0);
        EXPECT_EQ(row->percentLabel()->text(), "100%");
        EXPECT_FALSE(editor->isAdjustingSlider());
    }
}

// The drag goes from 80% to 30% of the track. The move is sent as a QMouseEvent with the left
// button in its buttons so the slider treats it as a drag. Press sets the adjusting state and
// release clears it.
TEST_F(StrengthRow, ADragWritesThroughTheServiceAndReportsAdjusting) {
    strength->arm("ID", "Film", 1.0);
    DevelopSlider* slider = row->slider();
    const QRectF track = slider->trackFrame();
    const QPoint start(int(track.left() + track.width() * 0.8), int(track.center().y()));
    const QPoint end(int(track.left() + track.width() * 0.3), int(track.center().y()));
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_TRUE(editor->isAdjustingSlider());
    QMouseEvent move(QEvent::MouseMove, QPointF(end), slider->mapToGlobal(QPointF(end)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_FALSE(editor->isAdjustingSlider());
    // At least two writes reach the service, the last one below 0.5, and the thumb ends on the
    // session's stored strength.
    ASSERT_GE(strength->strengths.size(), 2u);
    EXPECT_LT(strength->strengths.back(), 0.5);
    EXPECT_EQ(row->slider()->value(), strength->session->strength);
}

TEST_F(StrengthRow, AnUnchangedStateDoesNotRedrawTheRow) {
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    strength->arm("ID", "Film", 0.5);
    // Returns 0 when the "PresetStrengthSection.body" counter was never recorded.
    const auto bodies = [] {
        for (const auto& [name, n] : PerfLog::snapshot().counts)
            if (name == "PresetStrengthSection.body") return n;
        return std::int64_t(0);
    };
    const auto before = bodies();
    // Another slider's edit changes the recipe, not the row state.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.3; });
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.4; });
    EXPECT_EQ(bodies(), before);
    // Changing the strength changes the row state, so exactly one redraw is expected.
    strength->setPresetStrength(0.6);
    EXPECT_EQ(bodies(), before + 1);
    PerfLog::setEnabledForTesting(false);
}

} // namespace
} // namespace vesk::test
