// The Quick Finish rules as values: what "Original" allows for each look selection, the
// export button's enablement and text, and how a look chip is drawn.

#include <gtest/gtest.h>

#include "App/Design/Theme.h"
#include "App/QuickFinish/QuickFinishLookChip.h"
#include "App/Export/PhotoExportFormatCatalog.h"
#include "App/QuickFinish/QuickFinishRules.h"
#include "TestSupport/QtApplication.h"

#include <QApplication>

namespace vesk::test {
namespace {

// Which look choice is current is EasyLookSelection's own rule, tested with it; here
// how the "Original" chip and the panel's tooltips follow it.
TEST(QuickFinishRulesTest, TheOriginalChipFollowsTheLookSelection) {
    using Sel = EasyLookSelection;
    const struct {
        const char* name;
        Sel selection;
        OriginalChipState original;
    } rows[] = {
        {"a starter look", Sel::starter(StarterLook::warm), {false, true}},
        {"an armed preset", Sel::preset("P"), {false, false}},
        {"nothing", Sel::original(), {true, true}},
        {"an ended preset", Sel::endedPreset(), {false, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(originalChipState(r.selection), r.original);
    }
    // A starter look wins over an armed preset, so "Original" stays open.
    EXPECT_EQ(originalChipState(Sel::current(StarterLook::warm, "P", true)), (OriginalChipState{false, true}));
    EXPECT_EQ(Sel::originalHelp(), "Removes the starter look. A preset is undone with Undo.");
    EXPECT_EQ(Sel::resetHelp(), "Removes only the starter look — a preset is undone with Undo");
}

TEST(QuickFinishRulesTest, ResetFollowsOnlyTheStarterLook) {
    EXPECT_TRUE(quickFinishResetEnabled(StarterLook::natural));
    EXPECT_FALSE(quickFinishResetEnabled(std::nullopt));
}

// The panel's export button follows the export commands' rule; the cases the panel
// names, on that rule.
TEST(QuickFinishRulesTest, ExportButtonEnablement) {
    const std::filesystem::path a = "/p/a.jpg", b = "/p/b.dng", c = "/p/c.jpg";
    const struct {
        const char* name;
        ExportCommandReading reading;
        bool enabled;
    } rows[] = {
        {"three fine photos", {false, true, {a, b, c}, {}}, true},
        {"no photo or still developing", {false, false, {a}, {}}, false},
        {"an empty selection", {false, true, {}, {}}, false},
        {"one of three failed to decode", {false, true, {a, b, c}, {b}}, false},
        {"a failure outside the selection", {false, true, {a, c}, {b}}, true},
        {"a batch is running", {true, true, {a}, {}}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(!exportCommandDisabled(r.reading), r.enabled);
    }
}

TEST(QuickFinishRulesTest, ExportButtonLabel) {
    const struct {
        std::int64_t count;
        const char* label;
    } rows[] = {{0, "Export…"}, {1, "Export…"}, {2, "Export 2 photos…"}, {3, "Export 3 photos…"}};
    for (const auto& r : rows) EXPECT_EQ(exportButtonLabel(r.count), r.label) << r.count;
}

TEST(LookChipAppearanceTest, ByFlagsAndContrast) {
    qtApplication<QApplication>();
    const QString help = "Help";
    // Adjusted alone changes nothing that is seen.
    for (bool contrast : {false, true})
        EXPECT_EQ(LookChipAppearance::of(false, true, contrast, help), LookChipAppearance::of(false, false, contrast, help));

    const auto plain = LookChipAppearance::of(false, false, false, help);
    EXPECT_FALSE(plain.showsBadge);
    EXPECT_FALSE(plain.showsCheckmark);
    EXPECT_FALSE(plain.semibold);
    EXPECT_EQ(plain.tooltip, help);
    EXPECT_EQ(plain.fill, Theme::surface());
    EXPECT_EQ(plain.text, Theme::label());
    EXPECT_DOUBLE_EQ(plain.borderWidth, 1.0);
    EXPECT_NEAR(plain.border.alphaF(), 0.12, 0.005);

    const auto selected = LookChipAppearance::of(true, false, false, help);
    EXPECT_TRUE(selected.showsCheckmark);
    EXPECT_FALSE(selected.showsBadge);
    EXPECT_TRUE(selected.semibold);
    EXPECT_EQ(selected.tooltip, help);
    EXPECT_EQ(selected.fill, Theme::accent());
    EXPECT_EQ(selected.border.alpha(), 0); // only the fill marks it
    EXPECT_NEAR(selected.text.alphaF(), 0.88, 0.005);

    const auto adjusted = LookChipAppearance::of(true, true, false, help);
    EXPECT_TRUE(adjusted.showsBadge);
    EXPECT_TRUE(adjusted.showsCheckmark);
    EXPECT_EQ(adjusted.tooltip.toStdString(), "You adjusted this look manually — your changes are kept");

    const auto contrast = LookChipAppearance::of(false, false, true, help);
    EXPECT_DOUBLE_EQ(contrast.borderWidth, 1.5);
    EXPECT_NEAR(contrast.border.alphaF(), 0.45, 0.005);
    const auto contrastSelected = LookChipAppearance::of(true, false, true, help);
    EXPECT_EQ(contrastSelected.border.alpha(), 0);
}

TEST(LookChipTest, ClickRunsTheActionUnlessTheCallerDisabledIt) {
    qtApplication<QApplication>();
    int clicks = 0;
    QuickFinishLookChip chip("Warm", true, true, "Help", [&] { ++clicks; });
    chip.resize(260, chip.sizeHint().height());
    chip.show();
    EXPECT_EQ(chip.toolTip().toStdString(), "You adjusted this look manually — your changes are kept");
    chip.click();
    EXPECT_EQ(clicks, 1);
    chip.setEnabled(false);
    chip.click();
    EXPECT_EQ(clicks, 1);
    chip.setSelected(false);
    EXPECT_EQ(chip.toolTip(), "Help");
    // The chip paints without a fault in each state.
    for (bool sel : {false, true}) {
        chip.setSelected(sel);
        EXPECT_FALSE(chip.grab().isNull());
    }
}

} // namespace
} // namespace vesk::test
