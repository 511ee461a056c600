// The three settings forms on an in-memory store: what they show for stored values,
// that only Done writes (and writes untouched values back unchanged), and the options
// windows' registry: one window per identifier, forgotten after Done or Cancel,
// rebuilt from the store after the close button.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "App/Export/ExportOptionsWindow.h"
#include "App/Export/ExportSettingsSheets.h"
#include "App/Export/PhotoExportCommandItems.h"
#include "Engine/Export/ExportPreferences.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {

namespace CP = ExportCompressionPreferences;

// This returns an empty string when the widget has no accessible interface.
QString accessibleValue(QWidget* widget) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    return element ? element->text(QAccessible::Value) : QString();
}

// An absent key means no limit, which is kept apart from any stored value.
std::optional<std::int64_t> storedLimit(const Preferences& store) {
    if (!store.contains(CP::maxBytesKey)) return std::nullopt;
    return store.intValue(CP::maxBytesKey, -1);
}

class ExportSheetsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication<QApplication>(); }
    // The options window registry outlives each test, so every window is dismissed and the pending
    // deletes are run. No window from one test can reach the next.
    void TearDown() override {
        ExportOptionsWindow::dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The sheet as its window would show it (the stored values load on showing).
    template <typename Sheet> std::unique_ptr<Sheet> shown() {
        // Each sheet gets the test's store and a dismiss callback that counts, so tests can check
        // that Done and Cancel both close the sheet.
        auto sheet = std::make_unique<Sheet>(store, [this] { ++dismissals; });
        sheet->show();
        return sheet;
    }

    // A fresh in-memory store each time, so stored values never carry over between tests.
    std::shared_ptr<Preferences> store = Preferences::inMemory();
    int dismissals = 0;
};

TEST_F(ExportSheetsTest, QualityBelowTheSlidersFloorShowsItsPercentAndIsStoredBackUnchanged) {
    (void)store->set(CP::qualityKey, 0.05);
    auto sheet = shown<ExportCompressionSettingsSheet>();
    EXPECT_EQ(sheet->qualitySlider()->value(), sheet->qualitySlider()->minimum());
    EXPECT_EQ(sheet->percentLabel()->text(), "5%");
    EXPECT_EQ(accessibleValue(sheet->qualitySlider()), "5%");
    EXPECT_FALSE(sheet->limitToggle()->isChecked());
    EXPECT_FALSE(sheet->limitRows()->isVisible());
    sheet->doneButton()->click();
    // An untouched quality goes back exactly as stored, not as the slider minimum it was shown at.
    EXPECT_EQ(store->doubleValue(CP::qualityKey, -1), 0.05);
    EXPECT_EQ(dismissals, 1);

    (void)store->set(CP::qualityKey, 0.925);
    sheet = shown<ExportCompressionSettingsSheet>();
    // 0.925 is 92.5%, shown rounded as 93%.
    EXPECT_EQ(sheet->percentLabel()->text(), "93%");
    // The user's own move is what changes the copy.
    sheet->qualitySlider()->setValue(500);
    EXPECT_EQ(sheet->percentLabel()->text(), "50%");
    sheet->doneButton()->click();
    EXPECT_DOUBLE_EQ(store->doubleValue(CP::qualityKey, -1), 0.5);
}

TEST_F(ExportSheetsTest, TypedKilobytesAreStoredAsBytesOrRemoveTheLimit) {
    struct Case {
        const char* text;
        bool limitOn;
        std::optional<std::int64_t> stored;
    };
    // Surrounding spaces and a leading "+" are accepted, and 250 KB is stored as 250 × 1024 =
    // 256000 bytes. Zero, negatives, fractions, suffixes, inner spaces and empty text remove the
    // limit, and so does any count whose bytes pass the int64 range: 9007199254740992 × 1024 is
    // one above the maximum. With the limit switched off, valid text is ignored as well.
    const Case cases[] = {
        {" 250 ", true, 256000}, {"+250", true, 256000},   {"0", true, std::nullopt},
        {"-5", true, std::nullopt}, {"2.5", true, std::nullopt}, {"250KB", true, std::nullopt},
        {"2 50", true, std::nullopt}, {"", true, std::nullopt}, {"12345678901234567890", true, std::nullopt},
        {"9007199254740992", true, std::nullopt}, {"250", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.limitOn ? " on" : " off"));
        (void)store->set(CP::maxBytesKey, std::int64_t(999999)); // a limit stored before
        auto sheet = shown<ExportCompressionSettingsSheet>();
        ASSERT_TRUE(sheet->limitToggle()->isChecked());
        sheet->kilobytesField()->setText(QString::fromUtf8(c.text));
        sheet->limitToggle()->setChecked(c.limitOn);
        sheet->doneButton()->click();
        EXPECT_EQ(storedLimit(*store), c.stored);
    }
}

TEST_F(ExportSheetsTest, StoredLimitOpensRoundedUpToKilobytes) {
    (void)store->set(CP::maxBytesKey, std::int64_t(1500));
    auto sheet = shown<ExportCompressionSettingsSheet>();
    EXPECT_TRUE(sheet->limitToggle()->isChecked());
    EXPECT_TRUE(sheet->limitRows()->isVisible());
    EXPECT_EQ(sheet->kilobytesField()->text(), "2");
    sheet->doneButton()->click();
    EXPECT_EQ(storedLimit(*store), 2048);

    (void)store->set(CP::maxBytesKey, std::int64_t(1));
    sheet = shown<ExportCompressionSettingsSheet>();
    EXPECT_EQ(sheet->kilobytesField()->text(), "1");

    (void)store->set(CP::maxBytesKey, std::numeric_limits<std::int64_t>::max());
    sheet = shown<ExportCompressionSettingsSheet>();
    EXPECT_EQ(sheet->kilobytesField()->text(), "9007199254740992");
}

TEST_F(ExportSheetsTest, CancelWritesNothingInAnySheet) {
    (void)store->set(CP::qualityKey, 0.7);
    (void)store->set(ExportResizePreferences::longEdgeKey, std::string("px2048"));
    (void)store->set(ExportResizePreferences::sharpenKey, std::string("light"));
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "Me", 0.5, WatermarkPosition::topLeft, false),
                                        *store);
    // This gathers every setting the three sheets write, so a single comparison shows that all
    // three cancels left the store as it was.
    const auto before = [&] {
        return std::make_tuple(CP::resolved(*store), ExportResizePreferences::resolved(*store),
                               ExportWatermarkPreferences::resolved(*store), store->contains(CP::maxBytesKey));
    };
    const auto stored = before();

    auto compression = shown<ExportCompressionSettingsSheet>();
    compression->qualitySlider()->setValue(300);
    compression->limitToggle()->setChecked(true);
    compression->kilobytesField()->setText("100");
    compression->cancelButton()->click();

    auto resize = shown<ExportResizeSettingsSheet>();
    // The stored "px2048" and "light" show as "2048 px" and "Slight".
    EXPECT_EQ(resize->longEdgePicker()->currentText(), "2048 px");
    EXPECT_EQ(resize->sharpenPicker()->currentText(), "Slight");
    resize->longEdgePicker()->setCurrentIndex(2);
    resize->cancelButton()->click();

    auto watermark = shown<ExportWatermarkSettingsSheet>();
    watermark->textField()->setText("Someone else");
    watermark->enableToggle()->setChecked(false);
    watermark->cancelButton()->click();

    EXPECT_EQ(before(), stored);
    // Cancel dismisses each sheet through its callback, once per sheet.
    EXPECT_EQ(dismissals, 3);
}

TEST_F(ExportSheetsTest, ResizeDoneStoresBothChoices) {
    auto sheet = shown<ExportResizeSettingsSheet>();
    // With nothing stored, the size reads "Original", and sharpening offers three choices.
    EXPECT_EQ(sheet->longEdgePicker()->currentText(), "Original");
    EXPECT_EQ(sheet->sharpenPicker()->count(), 3);
    sheet->longEdgePicker()->setCurrentIndex(sheet->longEdgePicker()->findText("4096 px"));
    sheet->sharpenPicker()->setCurrentIndex(sheet->sharpenPicker()->findText("Standard"));
    sheet->doneButton()->click();
    EXPECT_EQ(ExportResizePreferences::resolved(*store),
              (ExportResizeSpec{ExportLongEdge::px4096, ExportScreenSharpen::standard}));
}

TEST_F(ExportSheetsTest, WatermarkOpacityAboveOneAndTheCopyrightToggleKeepTheirValues) {
    WatermarkSpec spec;
    spec.enabled = true;
    spec.text = "  Studio  ";
    // An opacity of 1.7 pins the slider at its maximum and reads 100%, yet Done stores 1.7 and the
    // untrimmed text back unchanged.
    spec.opacity = 1.7; // stored JSON may hold more than 1
    spec.position = WatermarkPosition::topCenter;
    ExportWatermarkPreferences::persist(spec, *store);
    auto sheet = shown<ExportWatermarkSettingsSheet>();
    EXPECT_EQ(sheet->opacitySlider()->value(), sheet->opacitySlider()->maximum());
    EXPECT_EQ(accessibleValue(sheet->opacitySlider()), "100%");
    EXPECT_EQ(sheet->positionPicker()->currentText(), "Top Center");
    EXPECT_TRUE(sheet->textField()->isEnabled());
    sheet->doneButton()->click();
    EXPECT_EQ(ExportWatermarkPreferences::resolved(*store), spec); // 1.7 and the untrimmed text

    sheet = shown<ExportWatermarkSettingsSheet>();
    sheet->enableToggle()->setChecked(false);
    EXPECT_TRUE(sheet->textField()->isEnabled()); // stays editable with the watermark off
    sheet->copyrightToggle()->setChecked(true);
    EXPECT_FALSE(sheet->textField()->isEnabled());
    EXPECT_EQ(sheet->textField()->text(), "  Studio  ");
    // Opacity uses the same thousandths: 250 reads 25% and stores 0.25.
    sheet->opacitySlider()->setValue(250);
    EXPECT_EQ(accessibleValue(sheet->opacitySlider()), "25%");
    sheet->doneButton()->click();
    const WatermarkSpec saved = ExportWatermarkPreferences::resolved(*store);
    EXPECT_FALSE(saved.enabled);
    EXPECT_TRUE(saved.useExifCopyright);
    EXPECT_EQ(saved.text, "  Studio  ");
    EXPECT_DOUBLE_EQ(saved.opacity, 0.25);
}

// The watermark sheet reads the store when it is built, so it misses the text persisted
// afterwards. The compression sheet reads when shown, so it picks up 60%.
TEST_F(ExportSheetsTest, WatermarkSheetReadsTheStoreWhenBuiltAndTheOthersWhenShown) {
    auto watermark = std::make_unique<ExportWatermarkSettingsSheet>(store);
    auto compression = std::make_unique<ExportCompressionSettingsSheet>(store);
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "Later", 0.5, WatermarkPosition::topLeft, false),
                                        *store);
    (void)store->set(CP::qualityKey, 0.6);
    watermark->show();
    compression->show();
    EXPECT_EQ(watermark->textField()->text(), "");
    EXPECT_EQ(compression->percentLabel()->text(), "60%");
}

// --- The windows ---------------------------------------------------------------------

QWidget* findSheet(const std::string& id) {
    QWidget* window = ExportOptionsWindow::window(id);
    return window ? window->findChild<ExportSettingsSheet*>() : nullptr;
}

TEST_F(ExportSheetsTest, AskingTwiceKeepsOneWindowWithItsEdits) {
    int built = 0;
    auto content = [&] {
        ++built;
        // The sheet's dismiss callback unregisters the window, which is how Done and Cancel make
        // the registry forget it.
        return new ExportCompressionSettingsSheet(store, [] { ExportOptionsWindow::dismiss("compression"); });
    };
    ExportOptionsWindow::show("compression", "Export quality", QSize(400, 280), content);
    auto* sheet = static_cast<ExportCompressionSettingsSheet*>(findSheet("compression"));
    ASSERT_NE(sheet, nullptr);
    QWidget* window = ExportOptionsWindow::window("compression");
    EXPECT_EQ(window->windowTitle(), "Export quality");
    EXPECT_GE(window->width(), 400);
    EXPECT_GE(window->height(), 280);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    sheet->qualitySlider()->setValue(400);
    // A second request for a registered id reuses the window: the builder does not run again, and
    // the unsaved 40% stays.
    ExportOptionsWindow::show("compression", "Export quality", QSize(400, 280), content);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(ExportOptionsWindow::window("compression"), window);
    EXPECT_EQ(sheet->percentLabel()->text(), "40%");

    // Done writes, hides and forgets; the next request builds anew from the store.
    sheet->doneButton()->click();
    EXPECT_EQ(ExportOptionsWindow::window("compression"), nullptr);
    QPointer<QWidget> gone = window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    ExportOptionsWindow::show("compression", "Export quality", QSize(400, 280), content);
    EXPECT_EQ(built, 2);
    auto* again = static_cast<ExportCompressionSettingsSheet*>(findSheet("compression"));
    // The new sheet reads the 0.4 that Done wrote.
    EXPECT_EQ(again->percentLabel()->text(), "40%");
    again->cancelButton()->click();
    EXPECT_EQ(ExportOptionsWindow::window("compression"), nullptr);
}

TEST_F(ExportSheetsTest, TheCloseButtonWritesNothingAndTheNextOpeningStartsFresh) {
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "Stored", 0.5, WatermarkPosition::topLeft, false),
                                        *store);
    ExportWatermarkPanel::present(store);
    QPointer<QWidget> first = ExportOptionsWindow::window(ExportWatermarkPanel::id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Text watermark");
    auto* sheet = first->findChild<ExportWatermarkSettingsSheet*>();
    sheet->textField()->setText("Unsaved");
    // The close button only hides the window: it stays registered, and nothing is written.
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(ExportOptionsWindow::window(ExportWatermarkPanel::id), first.data()); // hidden, still registered
    EXPECT_EQ(ExportWatermarkPreferences::resolved(*store).text, "Stored");

    // Presenting again after a close builds a new window from the store, so the unsaved edit is
    // gone, and the hidden one is deleted later.
    ExportWatermarkPanel::present(store);
    QWidget* second = ExportOptionsWindow::window(ExportWatermarkPanel::id);
    ASSERT_NE(second, first.data());
    EXPECT_EQ(second->findChild<ExportWatermarkSettingsSheet*>()->textField()->text(), "Stored");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()); // the old window is released
}

// Esc and Ctrl+W close an options window as its close button does, also while the
// text field has the focus: hidden, still registered, nothing written.
TEST_F(ExportSheetsTest, EscapeAndCtrlWCloseLikeTheCloseButton) {
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "Stored", 0.5, WatermarkPosition::topLeft, false),
                                        *store);
    // Escape with no modifier, and W with Control, are each sent straight to the focused text
    // field.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                             {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(QKeySequence(QKeyCombination(modifiers, key)).toString().toStdString());
        ExportWatermarkPanel::present(store);
        QWidget* window = ExportOptionsWindow::window(ExportWatermarkPanel::id);
        ASSERT_TRUE(window && window->isVisible());
        QApplication::setActiveWindow(window);
        auto* field = window->findChild<ExportWatermarkSettingsSheet*>()->textField();
        field->setFocus();
        field->setText("Unsaved");
        QTest::keyClick(field, key, modifiers);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(ExportOptionsWindow::window(ExportWatermarkPanel::id), window);
        EXPECT_EQ(ExportWatermarkPreferences::resolved(*store).text, "Stored");
    }
}

// The three ids are independent. Dismissing an unknown id does nothing, and closing the watermark
// panel unregisters only that window.
TEST_F(ExportSheetsTest, TheThreeWindowsOpenTogetherAndAnUnknownDismissIsNothing) {
    ExportWatermarkPanel::present(store);
    PhotoExportCommandItems::showCompressionWindow(store);
    PhotoExportCommandItems::showResizeWindow(store);
    for (const char* id : {"watermark", "compression", "resize"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(ExportOptionsWindow::window(id), nullptr);
        EXPECT_TRUE(ExportOptionsWindow::window(id)->isVisible());
    }
    EXPECT_EQ(ExportOptionsWindow::window("resize")->windowTitle(), "Export size");
    ExportOptionsWindow::dismiss("nothing");
    ExportWatermarkPanel::close();
    EXPECT_EQ(ExportOptionsWindow::window("watermark"), nullptr);
    EXPECT_TRUE(ExportOptionsWindow::window("compression")->isVisible());
    EXPECT_TRUE(ExportOptionsWindow::window("resize")->isVisible());
}

} // namespace
} // namespace vesk
