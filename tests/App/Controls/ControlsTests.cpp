/*
 * Tests the shared chrome controls (status pill, card, glass chrome frame, primary button) by
 * measuring size hints, reading pixels from offscreen renders and querying accessibility
 * interfaces. Each widget is painted on its own through paintAlone, or the whole host is grabbed.
 * Between captures the test flips AccessibilitySettings flags, which stay set until the fixture
 * re-attaches the settings. So every comparison captures the standard look first and only then
 * turns on reduced transparency or increased contrast. The two screenshot tests also write PNGs
 * when VESK_SCREENSHOT_DIR is set.
 */
#include "App/Controls/Card.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Controls/PrimaryButton.h"
#include "App/Controls/StatusPill.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {

// Renders into a transparent premultiplied image, so pixels show only what the widget and its
// children paint, with no window or parent background under them.
QImage paintAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// AccessibilitySettings is a shared object, so it is attached to an in-memory Preferences both
// before and after each test; contrast or transparency flags set by one test are then not left
// attached for the next.
class Controls : public testing::Test {
protected:
    void SetUp() override {
        test::qtApplication<QApplication>();
        AccessibilitySettings::shared().attach(Preferences::inMemory());
    }
    void TearDown() override { AccessibilitySettings::shared().attach(Preferences::inMemory()); }
};

TEST_F(Controls, StatusPillShowsTextAndSpinsOnlyWhileBusyAndShown) {
    EditorStatusPill pill;
    pill.setPresentation({"Developing…", false});
    // The same text measured idle and busy, so any width difference comes from the busy decoration
    // alone.
    const QSize idle = pill.sizeHint();
    pill.setPresentation({"Developing…", true});
    const QSize busy = pill.sizeHint();
    // The spinner and its gap widen the pill; the padding keeps it a capsule.
    EXPECT_EQ(busy.width() - idle.width(), int(StatusPillLook::spinnerSize + StatusPillLook::spacing));
    EXPECT_GE(idle.height(), 12 + 10);

    EXPECT_FALSE(pill.isSpinning()); // not shown yet
    // Sized and shown only after the checks above, because the spinner also depends on the pill
    // being visible.
    pill.resize(busy);
    pill.show();
    EXPECT_TRUE(pill.isSpinning());
    pill.hide();
    EXPECT_FALSE(pill.isSpinning());
    pill.show();
    // Dropping busy while still shown must stop the spinner too, not just hiding the pill.
    pill.setPresentation({"Ready", false});
    EXPECT_FALSE(pill.isSpinning());

    // The accessible name stays fixed while the value follows the latest presentation text.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&pill);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Editor status"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Ready"));
}

TEST_F(Controls, StatusPillTextIsAccentWhileBusyAndWhiteOtherwise) {
    EditorStatusPill pill;
    // A run of wide glyphs gives many solid text pixels in the scanned area.
    pill.setPresentation({"WWWWWWWW", true});
    pill.resize(pill.sizeHint());
    const auto textColours = [&] {
        const QImage image = paintAlone(pill);
        int accent = 0, white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() / 2; x < image.width() - 10; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Antialiased and translucent pixels are skipped; only near-opaque ones count as
                // text colour.
                if (c.alpha() < 250) continue;
                // Strong red with little blue counts as accent; all three channels above 200
                // counts as white. A pixel can match only one of the two.
                if (c.red() > 200 && c.blue() < 90) ++accent;
                if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++white;
            }
        return std::pair{accent, white};
    };
    auto [accent, white] = textColours();
    EXPECT_GT(accent, 0);
    EXPECT_EQ(white, 0);
    pill.setPresentation({"WWWWWWWW", false});
    std::tie(accent, white) = textColours();
    EXPECT_EQ(accent, 0);
    EXPECT_GT(white, 0);
}

TEST_F(Controls, ALongStatusStaysOnOneLine) {
    EditorStatusPill pill;
    // Four hundred characters, far wider than the 120-point width the pill is given below.
    pill.setPresentation({std::string(400, 'x'), false});
    const int height = pill.sizeHint().height();
    // Narrowing the pill must not make the size hint grow taller, so the text is not wrapped onto
    // a second line.
    pill.resize(120, height);
    EXPECT_EQ(pill.sizeHint().height(), height);
    // Painting the squeezed pill must still produce an image.
    EXPECT_FALSE(paintAlone(pill).isNull());
}

TEST_F(Controls, CardSpansTheWidthOfferedWithContentAtTheLeadingEdge) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // With zero margins the card is offered exactly the host's 180-point width.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card;
    auto* label = new QLabel(QStringLiteral("Light"));
    card->contentLayout()->addWidget(label);
    layout->addWidget(card);
    host.resize(180, 80);
    host.show();
    // Lets the layout run so the card and label geometries are final before they are read.
    QApplication::processEvents();
    EXPECT_EQ(card->width(), 180);
    // These positions pin the card's content inset at 12 from the left and 11 from the top.
    EXPECT_EQ(label->x(), 12);
    EXPECT_EQ(label->y(), 11);
}

TEST_F(Controls, CardBorderFollowsContrastOnly) {
    Card card;
    card.resize(100, 60);
    // Top row, horizontal middle: the card's border edge, away from the rounded corners.
    const auto edge = [&] { return paintAlone(card).pixelColor(50, 0); };
    const QColor standard = edge();
    ASSERT_TRUE(AccessibilitySettings::shared().setReduceTransparency(true));
    EXPECT_EQ(edge(), standard); // reduced transparency alone changes no card
    ASSERT_TRUE(AccessibilitySettings::shared().setIncreaseContrast(true));
    // Higher alpha at the edge means a stronger border once contrast is increased.
    EXPECT_GT(edge().alpha(), standard.alpha());
}

TEST_F(Controls, ChromeSurfaceFrameDrawsGlassWithoutBorderAndKeepsTheDarkPalette) {
    ChromeSurfaceFrame frame;
    frame.resize(120, 40);
    // Glass: the edge row carries the tint only, like the middle.
    QImage image = paintAlone(frame);
    // Without a border, the top row and the middle row carry the same glass tint.
    EXPECT_EQ(image.pixelColor(60, 0), image.pixelColor(60, 20));
    ASSERT_TRUE(AccessibilitySettings::shared().setReduceTransparency(true));
    image = paintAlone(frame);
    // With reduced transparency the surface is fully opaque, and its top row now differs from the
    // middle.
    EXPECT_EQ(image.pixelColor(60, 20).alpha(), 255);
    EXPECT_NE(image.pixelColor(60, 0), image.pixelColor(60, 20));

    // A light palette set from above does not reach the chrome's content.
    QPalette light = frame.palette();
    // The frame overrides WindowText, so a black text colour set on it does not stick.
    light.setColor(QPalette::WindowText, Qt::black);
    frame.setPalette(light);
    EXPECT_EQ(frame.palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(Controls, PrimaryButtonFadesWhilePressed) {
    PrimaryButton button(QStringLiteral("Export"));
    button.resize(button.sizeHint());
    // A point just inside the fill: past the shadow margin by six points, at mid-height.
    const QPoint middleOfFill(PrimaryButton::shadowMargin + 6, button.height() / 2);
    const QColor normal = paintAlone(button).pixelColor(middleOfFill);
    EXPECT_EQ(normal.alpha(), 255);
    // Red only is compared with a tolerance of two, allowing for rounding in the premultiplied
    // render.
    EXPECT_NEAR(normal.red(), Theme::accent().red(), 2);
    // setDown presses the button visually without any mouse event.
    button.setDown(true);
    const QColor pressed = paintAlone(button).pixelColor(middleOfFill);
    // The faded fill lies over its own faded shadow: a little above 0.82, well below 1.
    EXPECT_GE(pressed.alphaF(), PrimaryButtonLook::pressedOpacity - 0.005);
    EXPECT_LT(pressed.alphaF(), 0.9);
    // A corner of the shadow margin fades as well.
    const QPoint shadowPoint(button.width() / 2, button.height() - 3);
    button.setDown(false);
    const int shadowNormal = paintAlone(button).pixelColor(shadowPoint).alpha();
    button.setDown(true);
    EXPECT_LT(paintAlone(button).pixelColor(shadowPoint).alpha(), shadowNormal);
}

// A card of three sliders as a panel shows it, with and without increased contrast.
// Set VESK_SCREENSHOT_DIR to keep the pictures.
TEST_F(Controls, CardWithThreeSlidersUnderBothContrasts) {
    QWidget panel;
    panel.setAutoFillBackground(true);
    // The dark chrome palette with the panel background gives the card the surroundings it has in
    // the app.
    QPalette palette = darkChromePalette(panel.palette());
    palette.setColor(QPalette::Window, Theme::panelBG());
    panel.setPalette(palette);
    auto* outer = new QVBoxLayout(&panel);
    outer->setContentsMargins(14, 14, 14, 14);
    auto* card = new Card;
    outer->addWidget(card);
    struct Row {
        const char* name;
        double value, lower, upper;
    };
    std::vector<DevelopSlider*> sliders;
    // Each row adds a label and then a slider with its own value and range to the card, so the
    // card holds three label-and-slider pairs.
    for (const Row& row : {Row{"Exposure", 0.8, -5, 5}, Row{"Contrast", -40, -100, 100}, Row{"Vibrance", 35, 0, 100}}) {
        auto* label = new QLabel(QString::fromLatin1(row.name));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, Theme::label());
        label->setPalette(lp);
        card->contentLayout()->addWidget(label);
        auto* slider = new DevelopSlider(row.value, row.lower, row.upper, QString::fromLatin1(row.name));
        card->contentLayout()->addWidget(slider);
        sliders.push_back(slider);
    }
    panel.resize(300, 190);
    panel.show();
    // Focusing the middle slider puts its focus ring into both pictures.
    sliders[1]->setFocus();
    QApplication::processEvents();

    const QImage standard = panel.grab().toImage();
    ASSERT_TRUE(AccessibilitySettings::shared().setIncreaseContrast(true));
    const QImage contrast = panel.grab().toImage();
    // The only change between the grabs is increased contrast, so the pictures must differ.
    EXPECT_NE(standard, contrast);

    // Pictures are saved only when the variable is set and non-empty; mkpath creates the folder if
    // it is missing.
    if (const QByteArray dir = qgetenv("VESK_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_TRUE(standard.save(QString::fromLocal8Bit(dir) + QStringLiteral("/card-sliders-standard.png")));
        EXPECT_TRUE(contrast.save(QString::fromLocal8Bit(dir) + QStringLiteral("/card-sliders-contrast.png")));
    }
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// The chrome pieces side by side over a bright photo-like ground: a glass frame with a
// busy and an idle status pill, and a primary button. Set VESK_SCREENSHOT_DIR to keep
// the pictures.
TEST_F(Controls, ChromePiecesOverABrightGround) {
    QWidget ground;
    ground.setAutoFillBackground(true);
    QPalette gp = ground.palette();
    // A light, mid-saturated ground that the glass can show through.
    gp.setBrush(QPalette::Window, QColor(170, 190, 210));
    ground.setPalette(gp);
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(16, 16, 16, 16);
    auto* frame = new ChromeSurfaceFrame(false);
    auto* inside = new QVBoxLayout(frame);
    inside->setContentsMargins(14, 12, 14, 12);
    inside->addWidget(new QLabel(QStringLiteral("On a chrome surface")));
    inside->addWidget(new DevelopSlider(30, -100, 100, QStringLiteral("Temperature")));
    column->addWidget(frame);
    auto* busy = new EditorStatusPill;
    busy->setPresentation({"Exporting 3 of 9", true});
    auto* idle = new EditorStatusPill;
    idle->setPresentation({"Couldn't decode IMG_0042.CR3", false});
    // Left alignment keeps each pill and the button at their size hints instead of stretching them
    // across the column.
    column->addWidget(busy, 0, Qt::AlignLeft);
    column->addWidget(idle, 0, Qt::AlignLeft);
    column->addWidget(new PrimaryButton(QStringLiteral("Export")), 0, Qt::AlignLeft);
    ground.resize(320, 230);
    ground.show();
    QApplication::processEvents();

    // Three grabs in a fixed order, each adding one setting: glass, then reduced transparency,
    // then increased contrast on top.
    const QImage glass = ground.grab().toImage();
    ASSERT_TRUE(AccessibilitySettings::shared().setReduceTransparency(true));
    const QImage opaque = ground.grab().toImage();
    ASSERT_TRUE(AccessibilitySettings::shared().setIncreaseContrast(true));
    const QImage contrast = ground.grab().toImage();
    // The glass lets the ground through; the opaque surfaces do not.
    const auto at = [](const QImage& image, QPoint logical) {
        return image.pixelColor(logical * image.devicePixelRatio());
    };
    // Ten points below the frame's top edge at its horizontal middle, inside the surface and clear
    // of the label.
    const QPoint inFrame = frame->geometry().topLeft() + QPoint(frame->width() / 2, 10);
    EXPECT_NE(at(glass, inFrame), at(opaque, inFrame));
    // Only the RGB is compared: with reduced transparency, the surface shows the panel background
    // colour exactly.
    EXPECT_EQ(at(opaque, inFrame).rgb(), Theme::panelBG().rgb());

    // Same saving rule as the card test: PNGs are written only when VESK_SCREENSHOT_DIR is set.
    if (const QByteArray dir = qgetenv("VESK_SCREENSHOT_DIR"); !dir.isEmpty()) {
        const QString base = QString::fromLocal8Bit(dir);
        QDir().mkpath(base);
        EXPECT_TRUE(glass.save(base + QStringLiteral("/chrome-glass.png")));
        EXPECT_TRUE(opaque.save(base + QStringLiteral("/chrome-reduced-transparency.png")));
        EXPECT_TRUE(contrast.save(base + QStringLiteral("/chrome-contrast.png")));
    }
}

} // namespace
} // namespace vesk
