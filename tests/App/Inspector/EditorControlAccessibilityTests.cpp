// Spoken descriptions of the detail controls: the catalogue's labels and values, and a
// description attached to a widget as one pressable element.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "App/Inspector/EditorControlAccessibility.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

using D = DetailEditorAccessibility;
using A = EditorControlAccessibility;

// Each case checks the label and value a catalogue entry produces. Toggles speak "Selected" or
// "Not selected" from their flag. Plain actions such as rotate, flip, reset and LUT loading carry
// no value. A crop aspect keeps the text it was given as its label, whatever language is passed.
TEST(DetailEditorAccessibilityCatalogue, LabelsAndValues) {
    struct Case {
        A description;
        A expected;
    };
    const std::vector<Case> cases{
        {D::cropToggle(true), {"Done", "Selected"}},
        {D::cropToggle(false), {"Crop & Straighten", "Not selected"}},
        {D::rotateLeft(), {"Rotate Left", std::nullopt}},
        {D::rotateRight(), {"Rotate Right", std::nullopt}},
        {D::flipHorizontally(), {"Flip Horizontally", std::nullopt}},
        {D::flipVertically(), {"Flip Vertically", std::nullopt}},
        {D::cropReset(), {"Reset", std::nullopt}},
        {D::loadLUT(), {"Load .cube LUT\u2026", std::nullopt}},
        {D::spotPlacement(true), {"Add spots", "Selected"}},
        {D::cropAspect("16:9", true), {"16:9", "Selected"}},
        {D::cropAspect("Original", false, std::string("de")), {"Original", "Not selected"}},
        // A language without a table of its own speaks the current one.
        {D::cropToggle(true, std::string("xx")), {"Done", "Selected"}},
    };
    for (const auto& c : cases) {
        // The trace names the expected label, so a failure inside the loop shows which case broke.
        SCOPED_TRACE(c.expected.label);
        EXPECT_EQ(c.description, c.expected);
    }
}

TEST(DetailEditorAccessibilityCatalogue, AnAbsentValueIsNotAnEmptyOne) {
    // The value is optional and compared as such: nullopt differs from an empty string, so a plain
    // action must carry nullopt to match cropReset.
    EXPECT_NE((A{"Reset", std::nullopt}), (A{"Reset", std::string()}));
    EXPECT_EQ((A{"Reset", std::nullopt}), D::cropReset());
}

TEST(DetailEditorAccessibilityWidget, TheWidgetBecomesOnePressableElement) {
    qtApplication<QApplication>();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* control = new QWidget(&host);
    new QLabel(QStringLiteral("inner text"), control);
    layout->addWidget(control);
    int presses = 0;
    // The QLabel inside the control must not surface as its own accessible child. The press
    // handler is what doAction later calls.
    setDetailEditorAccessibility(control, D::cropToggle(false), [&] { ++presses; });
    host.show();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Crop & Straighten"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("Not selected"));
    // Zero children means the inner label is folded into the control, so a screen reader meets one
    // element, not two.
    EXPECT_EQ(iface->childCount(), 0);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 1);

    // Rebuilt from the new state, the element follows.
    setDetailEditorAccessibility(control, D::cropToggle(true), [&] { presses += 10; });
    // The interface queried before is reused here, so re-attaching updates the existing element
    // rather than needing a fresh query.
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Done"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("Selected"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // 11 is the earlier 1 plus 10 from the replacing handler, so the first handler is not also
    // called.
    EXPECT_EQ(presses, 11);

    setDetailEditorAccessibility(control, D::rotateLeft(), [] {});
    // Switching to a plain action leaves Value empty; no "Not selected" is left over from the
    // toggle.
    EXPECT_TRUE(iface->text(QAccessible::Value).isEmpty()); // no "Not selected" for a plain action
}

} // namespace
} // namespace vesk::test
