/*
 * Builds the crop inspector: a heading, the crop toggle, four orientation buttons shown at all
 * times, and a container of rows shown only while cropping. The rows are aspect presets, a guide
 * picker, the straighten slider, instructions and reset. Buttons and the slider call into
 * ToolCommandsModel; the guide picker writes and follows CropOverlayPreference. apply is the one
 * place the display is updated. recipeChanged drives it with a fresh snapshot of the recipe's
 * crop. Tool-mode, decode-state and base changes re-run it with last_, so the live cropping and
 * aspect-availability flags are compared too.
 */
#include "App/Inspector/CropSection.h"

#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "App/Canvas/CropOverlayPreference.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Models/ToolCommandsModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A preset without a ratio is shown as the localised "Free"; the others show their Latin-1 name
// untranslated.
QString presetName(const AspectPreset& preset) {
    if (!preset.ratio) return qs(L10n::tr("Free", "Unconstrained crop aspect ratio"));
    return QString::fromLatin1(preset.name);
}

QString guideTitle(CropOverlayKind kind) { return qs(L10n::tr(CropOverlayKinds::titleKey(kind), "Crop overlay kind")); }

// One orientation button: its localisation key and comment, a symbol used as both icon and object
// name, the model member to call, and its accessibility factory.
struct OrientationAction {
    const char* title;
    const char* comment;
    const char* symbol;
    void (ToolCommandsModel::*action)();
    EditorControlAccessibility (*describe)(const DetailEditorAccessibility::LocaleID&);
};

const std::array<OrientationAction, 4> orientationActions{{
    {"Rotate Left", "Turn the photo 90 degrees counter-clockwise", "rotate.left", &ToolCommandsModel::rotateLeft,
     &DetailEditorAccessibility::rotateLeft},
    {"Rotate Right", "Turn the photo 90 degrees clockwise", "rotate.right", &ToolCommandsModel::rotateRight,
     &DetailEditorAccessibility::rotateRight},
    {"Flip Horizontally", "Mirror the photo left to right",
     "arrow.left.and.right.righttriangle.left.righttriangle.right", &ToolCommandsModel::flipHorizontally,
     &DetailEditorAccessibility::flipHorizontally},
    {"Flip Vertically", "Mirror the photo top to bottom", "arrow.up.and.down.righttriangle.up.righttriangle.down",
     &ToolCommandsModel::flipVertically, &DetailEditorAccessibility::flipVertically},
}};

} // namespace

// One decimal place and a degree sign: 12.34 becomes "12.3°" and 3 becomes "3.0°".
std::string formatDegrees(double degrees) { return fmt::format("{:.1f}\u00B0", degrees); }

// With no stored aspect, only the ratio-less Free preset is selected. With an odd number of
// quarter turns, the stored aspect is inverted before comparing, skipping zero and non-finite
// values. A stored 1.5 on a photo turned once becomes 0.6667 and matches a preset of ratio 2/3
// within the 1e-6 tolerance.
bool CropSection::aspectSelected(const CropSpec& crop, std::optional<double> ratio) {
    if (!crop.aspect) return !ratio;
    if (!ratio) return false;
    double a = *crop.aspect;
    if ((crop.orientation.quarterTurns() & 1) != 0 && std::isfinite(a) && a != 0) a = 1 / a;
    return std::abs(a - *ratio) < 1e-6;
}

CropSection::CropSection(ToolCommandsModel& commands, CropOverlayPreference& overlay, QWidget* parent)
    : QWidget(parent), commands_(commands), overlay_(overlay) {
    setObjectName(QStringLiteral("cropSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    const QColor supporting = chromeToneColor(ChromeTone::supportingText, false);

    // 1. Heading; 2. the crop tool switch.
    auto* heading = sectionLabel(this, 10, QFont::DemiBold, supporting);
    heading->setObjectName(QStringLiteral("cropHeading"));
    heading->setText(qs(L10n::tr("CROP", "Crop section heading")));
    stack->addWidget(heading);

    cropButton_ = new InspectorButton("crop", qs(L10n::tr("Crop & Straighten", "Start crop editing")), this);
    cropButton_->setObjectName(QStringLiteral("cropToggle"));
    // Only toggles; the title, tint and accessibility text follow in apply.
    connect(cropButton_, &QPushButton::clicked, this, [this] { commands_.toggleCrop(); });
    stack->addWidget(cropButton_);

    // 3. Quarter turns and mirrors, always shown.
    auto* orientationRow = new QHBoxLayout;
    orientationRow->setContentsMargins(0, 0, 0, 0);
    orientationRow->setSpacing(6);
    for (std::size_t i = 0; i < orientationActions.size(); ++i) {
        const OrientationAction& a = orientationActions[i];
        auto* button = new InspectorButton(a.symbol, QString(), this, InspectorButton::Size::small);
        button->setObjectName(QString::fromLatin1(a.symbol));
        const QString title = qs(L10n::tr(a.title, a.comment));
        button->setToolTip(title);
        ToolCommandsModel* model = &commands_;
        const auto action = a.action;
        // Captures the model pointer and member pointer by value; the same callable serves clicks
        // and the accessibility action.
        const auto run = [model, action] { (model->*action)(); };
        connect(button, &QPushButton::clicked, this, run);
        setDetailEditorAccessibility(button, a.describe(std::nullopt), run);
        orientation_[i] = button;
        orientationRow->addWidget(button);
    }
    orientationRow->addStretch(1);
    stack->addLayout(orientationRow);

    // 4. The rows that exist only while the crop tool is on.
    croppingRows_ = new QWidget(this);
    croppingRows_->setObjectName(QStringLiteral("croppingRows"));
    auto* rows = new QVBoxLayout(croppingRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    stack->addWidget(croppingRows_);

    // 4.1 Aspect presets: Free, 1:1, 3:2, 16:9, then 2:3, 9:16.
    auto* presetStack = new QVBoxLayout;
    presetStack->setContentsMargins(0, 0, 0, 0);
    presetStack->setSpacing(6);
    QHBoxLayout* presetRow = nullptr;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // A new row starts at indices 0 and 4, and a stretch after indices 3 and 5 left-aligns
        // each row. With the six presets listed above, this gives rows of four and two. presetRow
        // is set at index 0, so it is never null when used.
        if (i == 0 || i == 4) {
            presetRow = new QHBoxLayout;
            presetRow->setContentsMargins(0, 0, 0, 0);
            presetRow->setSpacing(6);
            presetStack->addLayout(presetRow);
        }
        auto* button = new InspectorButton("", presetName(presets[i]), croppingRows_, InspectorButton::Size::small);
        button->setObjectName(QStringLiteral("aspect %1").arg(QString::fromLatin1(presets[i].name)));
        // The preset's index is captured, not its ratio; choosePreset looks the ratio up again.
        connect(button, &QPushButton::clicked, this, [this, i] { choosePreset(i); });
        presetButtons_[i] = button;
        presetRow->addWidget(button);
        if (i == 3 || i == 5) presetRow->addStretch(1);
    }
    rows->addLayout(presetStack);

    // 4.2 Guides.
    auto* guidesRow = new QHBoxLayout;
    guidesRow->setContentsMargins(0, 0, 0, 0);
    auto* guidesCaption = sectionLabel(croppingRows_, 11, QFont::Normal, Theme::white(0.75));
    guidesCaption->setText(qs(L10n::tr("Guides", "Crop overlay picker")));
    guidesRow->addWidget(guidesCaption);
    guidesRow->addStretch(1);
    guides_ = new QComboBox(croppingRows_);
    guides_->setObjectName(QStringLiteral("cropGuides"));
    guides_->setFont(inspectorFont(font(), 11));
    // Items are added in allCases order with the kind as data. The activated handler indexes
    // allCases by row, and findData finds a kind's row. activated fires only for user choices, so
    // programmatic syncing does not write back.
    for (CropOverlayKind kind : CropOverlayKinds::allCases) guides_->addItem(guideTitle(kind), int(kind));
    guides_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    guides_->setAccessibleName(qs(L10n::tr("Guides", "Crop overlay picker")));
    connect(guides_, &QComboBox::activated, this,
            [this](int index) { overlay_.setKind(CropOverlayKinds::allCases[static_cast<std::size_t>(index)]); });
    // Any change of the preference, from here or elsewhere, re-syncs the picker.
    connect(&overlay_, &CropOverlayPreference::kindChanged, this, [this] { showGuideKind(); });
    guidesRow->addWidget(guides_);
    rows->addLayout(guidesRow);
    showGuideKind();

    // 4.3 Straighten: a plain slider; every change is one recipe edit.
    auto* straightenStack = new QVBoxLayout;
    straightenStack->setContentsMargins(0, 0, 0, 0);
    straightenStack->setSpacing(1);
    straightenStack->addLayout(captionedReadout(croppingRows_, qs(L10n::tr("Straighten", "Crop rotation control")),
                                                supporting, straightenValue_));
    straightenValue_->setObjectName(QStringLiteral("straightenValue"));
    // The range is symmetric around zero; each written value becomes one setStraighten call, and a
    // double-click writes 0.
    straighten_ = new DevelopSlider(0, -straightenLimit, straightenLimit,
                                    qs(L10n::tr("Straighten", "Crop rotation control")), croppingRows_);
    straighten_->setObjectName(QStringLiteral("straighten"));
    connect(straighten_, &DevelopSlider::valueWritten, this, [this](double v) { commands_.setStraighten(v); });
    resetOnDoubleClick(straighten_, [this] { commands_.setStraighten(0); });
    straightenStack->addWidget(straighten_);
    rows->addLayout(straightenStack);

    // 4.4 Instructions, wrapping instead of being cut.
    auto* instructions = sectionLabel(croppingRows_, 10, QFont::Normal, supporting);
    instructions->setObjectName(QStringLiteral("cropInstructions"));
    instructions->setWordWrap(true);
    instructions->setText(qs(L10n::tr("Drag to move \u00B7 corners/edges to resize. An aspect ratio locks the shape "
                                      "(resizing stays proportional); Free resizes each side independently.",
                                      "Crop interaction instructions")));
    rows->addWidget(instructions);

    // 4.5 Reset.
    reset_ = new QPushButton(qs(L10n::tr("Reset", "Reset crop button")), croppingRows_);
    reset_->setObjectName(QStringLiteral("cropReset"));
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setFont(inspectorFont(font(), 11, QFont::Medium));
    reset_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; text-align: left; color: %1; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(Theme::accent().name(), Theme::white(0.3).name(QColor::HexArgb)));
    const auto resetCrop = [this] { commands_.resetCrop(); };
    connect(reset_, &QPushButton::clicked, this, resetCrop);
    setDetailEditorAccessibility(reset_, DetailEditorAccessibility::cropReset(), resetCrop);
    rows->addWidget(reset_, 0, Qt::AlignLeft);

    // The crop tool and the decode state are read live; a change of them refreshes the
    // card although they are not in the snapshot.
    const auto again = [this] {
        if (applied_) apply(last_);
    };
    connect(&commands_, &ToolCommandsModel::toolModesChanged, this, again);
    connect(&commands_, &ToolCommandsModel::decodeStateChanged, this, again);
    connect(&commands_, &ToolCommandsModel::baseChanged, this, again);
    // The card keeps itself current, wherever it is placed; a holder that builds the
    // snapshot itself costs one comparison more.
    connect(&commands_, &ToolCommandsModel::recipeChanged, this,
            [this] { apply(CropSectionSnapshot{commands_.recipe().crop}); });
    // The first apply sets applied_, which enables the re-apply lambda above.
    apply(CropSectionSnapshot{commands_.recipe().crop});
}

void CropSection::choosePreset(std::size_t index) {
    const std::optional<double> ratio = presets[index].ratio;
    // A ratio needs the decoded base; pressed without one (through assistive
    // technology, say) it does nothing rather than clear the aspect.
    if (ratio && !commands_.canApplyAspect()) return;
    // A ratio-less choice (Free) always reaches applyAspect, even without a decoded base.
    commands_.applyAspect(ratio);
}

void CropSection::showGuideKind() {
    const CropOverlayKind kind = overlay_.kind();
    const int index = guides_->findData(int(kind));
    // Guarded so an unchanged kind causes no index change. If findData returns −1, the selection
    // is cleared.
    if (guides_->currentIndex() != index) guides_->setCurrentIndex(index);
    // The picker speaks its label and, as its value, the shown entry's title.
    guides_->setAccessibleDescription(guideTitle(kind));
}

// Both the tint and the accessibility description of every preset are rebuilt from the crop in
// last_.
void CropSection::describePresets() {
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const bool selected = aspectSelected(last_.crop, presets[i].ratio);
        presetButtons_[i]->setTinted(selected);
        setDetailEditorAccessibility(
            presetButtons_[i], DetailEditorAccessibility::cropAspect(presetName(presets[i]).toStdString(), selected),
            [this, i] { choosePreset(i); });
    }
}

void CropSection::apply(const CropSectionSnapshot& snapshot) {
    const bool cropping = commands_.cropping();
    const bool presetsAvailable = commands_.canApplyAspect();
    // Skips work only when the crop, the cropping flag and aspect availability all match the last
    // applied values.
    if (applied_ && snapshot == last_ && cropping == lastCropping_ && presetsAvailable == lastPresetsAvailable_) return;
    applied_ = true;
    last_ = snapshot;
    lastCropping_ = cropping;
    lastPresetsAvailable_ = presetsAvailable;
    PerfLog::count("CropSection.body");

    cropButton_->setTitle(
        qs(cropping ? L10n::tr("Done", "Finish crop editing") : L10n::tr("Crop & Straighten", "Start crop editing")));
    cropButton_->setTinted(cropping);
    // Rebuilt on each pass so the spoken state matches the current cropping flag.
    setDetailEditorAccessibility(cropButton_, DetailEditorAccessibility::cropToggle(cropping),
                                 [this] { commands_.toggleCrop(); });
    // isHidden() equal to cropping means the container is hidden while cropping or shown while
    // not, so visibility is touched only when it is wrong.
    if (croppingRows_->isHidden() == cropping) croppingRows_->setVisible(cropping);
    // When not cropping, the presets, slider and readout are left as they were. The next apply
    // while cropping gets past the check above, because lastCropping_ differs.
    if (!cropping) return;

    describePresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        presetButtons_[i]->setEnabled(!presets[i].ratio || presetsAvailable);
    const double degrees = snapshot.crop.straightenDegrees;
    straighten_->setValue(degrees);
    const QString text = qs(formatDegrees(degrees));
    // The label is set only when its text changes.
    if (straightenValue_->text() != text) straightenValue_->setText(text);
}

} // namespace vesk
