// The masks section on a headless editor: the radial rotation group and its wrapped
// read-out, the spot tool and mode, and the spot list with its names and removal.

#include <cmath>
#include <limits>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/CropSection.h"
#include "App/Inspector/InspectorButtons.h"
#include "App/Inspector/InspectorTestSupport.h"
#include "Editor/Models/EditorModels.h"
#include "App/MaskStudio/MasksSection.h"
#include "Platform/Foundation/PerfLog.h"
#include "TestSupport/Numbers.h"

namespace vesk::test {
namespace {

using vesk::test::kNaN;
// Positive and negative infinity both go into the wrap table, where each is expected to come out
// as 0, like NaN.
constexpr double kMaskInf = std::numeric_limits<double>::infinity();

// The fixture builds EditorModels over the fixture's editor and shows a 272×500 MasksSection built
// on its tool commands. It then reconnects recipeChanged and selectedMaskChanged so that each
// change re-applies a fresh snapshot. This lets tests edit the recipe or the selection and read
// the section straight away, without calling apply themselves.
class Masks : public InspectorFixture {
protected:
    void SetUp() override {
        InspectorFixture::SetUp();
        // The window's models over the fixture's editor, as the application builds them.
        models = std::make_unique<EditorModels>(*editor);
        section = std::make_unique<MasksSection>(commands());
        section->resize(272, 500);
        section->show();
        // The snapshot is read from the commands on every signal, never captured once. With the
        // section as the context object, both connections go away when the section is destroyed.
        const auto again = [this] { section->apply(MasksSectionSnapshot::current(commands())); };
        QObject::connect(editor.get(), &EditorState::recipeChanged, section.get(), again);
        QObject::connect(&editor->toolState(), &ToolState::selectedMaskChanged, section.get(), again);
    }
    void TearDown() override {
        // The section goes first, before the models whose tool commands it was built on, and both
        // go before the fixture's own teardown.
        section.reset();
        models.reset();
        InspectorFixture::TearDown();
    }
    // The whole spot list is replaced through the session, so recipeChanged fires and the
    // connected lambda rebuilds the rows.
    void setSpots(std::vector<SpotEdit> spots) {
        editor->session().updateRecipe([&](EditRecipe& r) { r.spots = spots; });
    }
    // Reads the "spotName" label of each row in the order spotRows returns them, so the vector
    // mirrors the list on screen.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (QWidget* row : section->spotRows())
            out.push_back(row->findChild<QLabel*>(QStringLiteral("spotName"))->text().toStdString());
        return out;
    }
    // Reads the "symbol" property set on each row's "spotIcon" label, rather than any pixels, so
    // the icon kind can be compared as text.
    std::vector<std::string> icons() const {
        std::vector<std::string> out;
        for (QWidget* row : section->spotRows())
            out.push_back(
                row->findChild<QLabel*>(QStringLiteral("spotIcon"))->property("symbol").toString().toStdString());
        return out;
    }
    // std::get throws if local i does not hold a RadialMask, so only call this after a radial term
    // was added at that index.
    const RadialMask& radial(std::size_t i = 0) const { return std::get<RadialMask>(local(i).mask.value); }
    // Stores the raw degrees into the first local's radial mask with no wrapping. Tests can
    // therefore put 540 or 190 in the recipe and check what the section shows.
    void setRotation(double degrees) {
        editor->session().updateRecipe(
            [degrees](EditRecipe& r) { std::get<RadialMask>(r.locals[0].mask.value).rotationDegrees = degrees; });
    }

    std::unique_ptr<EditorModels> models;
    ToolCommandsModel& commands() const { return models->toolCommands(); }
    std::unique_ptr<MasksSection> section;
};

// The wrapped range is [-180, 180). For example, 180 and 540 land on -180, -190 + 360 gives 170,
// and 725 − 2·360 gives 5. 179.9 is kept as it is, and NaN and both infinities give 0.
TEST(RadialRotation, WrapsIntoTheHalfOpenTurn) {
    const std::pair<double, double> cases[] = {
        {190, -170}, {180, -180}, {540, -180}, {-180, -180}, {-190, 170}, {179.9, 179.9}, {360, 0},
        {-360, 0},   {-0.0, 0},   {kNaN, 0},   {kMaskInf, 0},    {-kMaskInf, 0},  {725, 5},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const double got = wrappedRotationDegrees(in);
        EXPECT_NEAR(got, out, 1e-9);
        // EXPECT_NEAR treats -0 and 0 as equal, so the sign bit is checked on its own; an input of
        // -0.0 must come out as +0.
        EXPECT_FALSE(std::signbit(got) && got == 0); // never -0
    }
}

// The geometry group follows the selected term: it is hidden with nothing selected and for a
// linear mask, shown only once a radial mask is selected, and hidden again on deselection.
TEST_F(Masks, GeometryOnlyForARadialTerm) {
    EXPECT_TRUE(section->geometryGroup()->isHidden());
    selectMask(addLocal(LocalAdjustment::newLinear(NormPoint(0.5, 0.1), NormPoint(0.5, 0.6))));
    EXPECT_TRUE(section->geometryGroup()->isHidden());
    addAndSelectRadial();
    EXPECT_FALSE(section->geometryGroup()->isHidden());
    selectMask(std::nullopt);
    EXPECT_TRUE(section->geometryGroup()->isHidden());
}

TEST_F(Masks, RotationReadOutAndWrites) {
    // Clearing the locals makes the new radial mask index 0, which is the index both radial() and
    // setRotation use.
    editor->session().updateRecipe([](EditRecipe& r) { r.locals.clear(); });
    addAndSelectRadial();
    // The label rounds to one decimal while the thumb keeps the unrounded wrapped value. So -0.04
    // reads "-0.0°" with the thumb at -0.04, and 45.26 reads "45.3°" with the thumb at 45.26.
    const struct {
        double stored;
        const char* text;
        double thumb;
    } cases[] = {{190, "-170.0°", -170},
                 {180, "-180.0°", -180},
                 {540, "-180.0°", -180},
                 {-0.04, "-0.0°", -0.04},
                 {45.26, "45.3°", 45.26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        setRotation(c.stored);
        EXPECT_EQ(section->rotationValue()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(section->rotationSlider()->value(), c.thumb);
    }

    // A value the recipe editor would not commit, handed over by a snapshot.
    MasksSectionSnapshot odd = MasksSectionSnapshot::current(commands());
    odd.selectedRadialMask->rotationDegrees = kNaN;
    section->apply(odd);
    EXPECT_EQ(section->rotationValue()->text(), QString::fromUtf8("0.0°"));
    EXPECT_EQ(section->rotationSlider()->value(), 0);

    // The right end of the slider stores -180; only the rotation changes.
    setRotation(10);
    const RadialMask before = radial();
    DevelopSlider* slider = section->rotationSlider();
    const QRectF track = slider->trackFrame();
    // The press lands 30 px beyond the track's right edge, so the value clamps to the slider's
    // end. Between press and release the test expects no adjusting state on the editor.
    const QPoint end(int(track.right()) + 30, int(track.center().y()));
    QTest::mousePress(slider, Qt::LeftButton, {}, end);
    EXPECT_FALSE(editor->isAdjustingSlider());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, end);
    EXPECT_EQ(radial().rotationDegrees, -180);
    // The whole RadialMask is compared against the earlier copy with only the rotation changed,
    // which proves that the centre and every other field were left alone.
    RadialMask expected = before;
    expected.rotationDegrees = -180;
    EXPECT_EQ(radial(), expected);

    // The reset button and a double click both store 0.
    QTest::mouseClick(section->rotationReset(), Qt::LeftButton);
    EXPECT_EQ(radial().rotationDegrees, 0);
    // A non-zero rotation is stored first so that the double-click reset can be seen.
    setRotation(33);
    QTest::mouseDClick(slider, Qt::LeftButton, {}, track.center().toPoint());
    EXPECT_EQ(radial().rotationDegrees, 0);
}

// Term index 1 is the added intersect operand, with the primary mask at index 0. The section is
// applied by hand so the read-out shows the operand's 12° before the write.
TEST_F(Masks, RotatingAnOperandTermLeavesThePrimaryMask) {
    const std::string id = addAndSelectRadial();
    RadialMask operand;
    operand.center = NormPoint(0.2, 0.3);
    operand.rotationDegrees = 12;
    editor->session().updateRecipe([&](EditRecipe& r) {
        r.locals[0].addMaskOperand(
            MaskOperand("5A1C0E7E-0000-4000-8000-000000000001", MaskSpec(operand), MaskOp::intersect));
    });
    editor->toolState().setSelectedMaskTermIndex(1);
    section->apply(MasksSectionSnapshot::current(commands()));
    EXPECT_EQ(section->rotationValue()->text(), QString::fromUtf8("12.0°"));
    // 200 wraps to 200 − 360 = -160 and is written to the selected operand only. The operand's
    // centre stays, and the primary keeps its 0.
    section->setRadialRotation(200);
    EXPECT_EQ(radial().rotationDegrees, 0); // the primary term
    const auto& spec = local().effectiveMaskOperands().at(0).spec;
    EXPECT_EQ(std::get<RadialMask>(spec.value).rotationDegrees, -160);
    EXPECT_EQ(std::get<RadialMask>(spec.value).center, operand.center);
    (void)id;
}

// The number is the spot's 1-based position in the whole list, not its count within a mode. That
// is why B is "Clone 2" even though it is the first clone, while the icon follows the mode.
TEST_F(Masks, SpotNamesCountPositionsAcrossModes) {
    EXPECT_TRUE(section->spotList()->isHidden());
    setSpots({SpotEdit("A", {0.1, 0.1}, 0.04, {0.2, 0.2}, SpotMode::heal),
              SpotEdit("B", {0.3, 0.3}, 0.04, {0.4, 0.4}, SpotMode::clone),
              SpotEdit("C", {0.5, 0.5}, 0.04, {0.6, 0.6}, SpotMode::heal)});
    EXPECT_FALSE(section->spotList()->isHidden());
    EXPECT_EQ(names(), (std::vector<std::string>{"Heal 1", "Clone 2", "Heal 3"}));
    EXPECT_EQ(icons(), (std::vector<std::string>{"bandage", "doc.on.doc", "bandage"}));
    // Removing the second renumbers the rest. The clicked button outlives its own click
    // handler; the old rows go when the event loop next runs.
    QPointer<QToolButton> removed = section->spotRows()[1]->findChild<QToolButton*>(QStringLiteral("spotRemove"));
    QTest::mouseClick(removed, Qt::LeftButton);
    EXPECT_TRUE(removed) << "the row was deleted inside its own button's click";
    EXPECT_TRUE(removed && !removed->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(removed);
    // B was removed, so C moves to index 1 and its name becomes "Heal 2".
    ASSERT_EQ(editor->session().recipe().spots.size(), 2u);
    EXPECT_EQ(editor->session().recipe().spots[1].id, "C");
    EXPECT_EQ(names(), (std::vector<std::string>{"Heal 1", "Heal 2"}));
    setSpots({});
    EXPECT_TRUE(section->spotList()->isHidden());
    EXPECT_TRUE(section->spotRows().empty());
    // Every symbol name the rows and their buttons use must resolve to a non-empty path.
    for (const char* symbol : {"bandage", "doc.on.doc", "xmark.circle.fill", "arrow.counterclockwise"})
        EXPECT_FALSE(symbolPath(symbol).isEmpty()) << symbol;
}

// Starting the spot tool turns cropping off, changes the button's text and tints it with the
// accent colour. A second click stops placing and brings the label back.
TEST_F(Masks, TheSpotToolAndItsMode) {
    InspectorButton* tool = section->spotButton();
    EXPECT_EQ(tool->text(), QStringLiteral("Remove Spots"));
    EXPECT_TRUE(tool->isEnabled());
    editor->toolState().setCropping(true);
    QTest::mouseClick(tool, Qt::LeftButton);
    EXPECT_TRUE(commands().placingSpot());
    EXPECT_FALSE(editor->toolState().cropping());
    EXPECT_EQ(tool->text(), QString::fromUtf8("Click the spot…"));
    EXPECT_EQ(tool->tint(), Theme::accent());
    QTest::mouseClick(tool, Qt::LeftButton);
    EXPECT_FALSE(commands().placingSpot());
    EXPECT_EQ(tool->text(), QStringLiteral("Remove Spots"));

    // Heal is the mode checked at start; clicking clone sets the mode in the commands and moves
    // the check.
    EXPECT_TRUE(section->healMode()->isChecked());
    QTest::mouseClick(section->cloneMode(), Qt::LeftButton);
    EXPECT_EQ(commands().spotMode(), SpotMode::clone);
    EXPECT_TRUE(section->cloneMode()->isChecked());

    // Without a photo the tool is off limits; the mode still changes.
    editor->closeFolder();
    settle();
    EXPECT_FALSE(tool->isEnabled());
    QTest::mouseClick(section->healMode(), Qt::LeftButton);
    EXPECT_EQ(commands().spotMode(), SpotMode::heal);
}

// The count lambda reads the "MasksSection.body" counter and gives 0 when it was never recorded.
// Two equal snapshots must record no rebuild, while one spot change must record exactly one.
TEST_F(Masks, AnEqualSnapshotDoesNotRebuild) {
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    const auto count = [] {
        for (const auto& [n, c] : PerfLog::snapshot().counts)
            if (n == "MasksSection.body") return c;
        return std::int64_t(0);
    };
    section->apply(MasksSectionSnapshot::current(commands()));
    section->apply(MasksSectionSnapshot::current(commands()));
    EXPECT_EQ(count(), 0);
    setSpots({SpotEdit("A", {0.1, 0.1}, 0.04, {0.2, 0.2}, SpotMode::heal)});
    EXPECT_EQ(count(), 1);
    // The counters are reset and logging is switched off so that neither carries on after this
    // test.
    PerfLog::reset();
    PerfLog::setEnabledForTesting(false);
}

} // namespace
} // namespace vesk::test
