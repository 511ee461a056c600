/*
 * Builds the lens card and keeps it in step. The constructor makes an automatic-correction
 * checkbox with a caption, then one slider row per entry of fieldSpecs, each reading and writing
 * its LensCorrections field through a member pointer. apply() stores the snapshot together with
 * the model's current lens information and calls present(), which pushes both into the widgets.
 * Lens information can change without a new snapshot. The lensInfoChanged connection therefore
 * replays the last snapshot, and apply() compares the stored information as well.
 */
#include "App/Inspector/LensSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Inspector/LUTSection.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Editor/Models/DevelopModel.h"
#include "Localization/L10n.h"

namespace vesk {

// Checked in order: not RAW, no lens information, no built-in profile, a known lens model.
// Supported correction without a model name reads as not detected.
std::string lensCaption(bool isRaw, const std::optional<RawLensInfo>& info) {
    if (!isRaw)
        return L10n::tr("No lens correction available for this format", "Lens correction status for non-RAW image");
    if (!info) return L10n::tr("Lens not detected", "Lens detection status");
    if (!info->correctionSupported) return L10n::tr("No built-in profile for this lens", "Lens correction status");
    if (info->lensModel) return *info->lensModel;
    return L10n::tr("Lens not detected", "Lens detection status");
}

// Missing information enables the toggle on a RAW photo; only an explicit lack of support disables
// it.
bool lensToggleEnabled(bool isRaw, const std::optional<RawLensInfo>& info) {
    if (!isRaw) return false;
    return !info || info->correctionSupported;
}

namespace {

// One manual correction: its untranslated label, the LensCorrections field it edits, and the
// slider's range.
struct FieldSpec {
    const char* label;
    double LensCorrections::*member;
    AdjustmentRange range;
};

// The order must match the Field enum, because rows_ is filled by position and read back through
// row(Field).
constexpr std::array<FieldSpec, LensSection::fieldCount> fieldSpecs{{
    {"Distortion", &LensCorrections::distortion, {-1, 1}},
    {"CA Red/Cyan", &LensCorrections::caRedCyan, {-1, 1}},
    {"CA Blue/Yellow", &LensCorrections::caBlueYellow, {-1, 1}},
    {"Defringe Purple", &LensCorrections::defringePurple, {0, 1}},
    {"Defringe Green", &LensCorrections::defringeGreen, {0, 1}},
    {"Vignette Correction", &LensCorrections::vignetteCorrection, {0, 1}},
}};

} // namespace

LensSection::LensSection(DevelopModel& develop, QWidget* parent)
    : QWidget(parent), develop_(develop) {
    setObjectName(QStringLiteral("lensSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    DevelopModel& state = develop_;
    card_ = new AdjustmentSectionCard(
        QString::fromStdString(L10n::tr("Lens", "Adjustment section title")), [&state] { state.resetLens(); }, this);
    outer->addWidget(card_);

    auto* autoRow = new QWidget(card_);
    autoRow->setObjectName(QStringLiteral("lensAutoRow"));
    auto* autoLayout = new QVBoxLayout(autoRow);
    autoLayout->setContentsMargins(0, 0, 0, 2);
    autoLayout->setSpacing(3);
    toggle_ = new QCheckBox(
        QString::fromStdString(L10n::tr("Auto lens correction", "Automatic lens correction toggle")), autoRow);
    toggle_->setObjectName(QStringLiteral("lensAuto"));
    toggle_->setFont(inspectorFont(font(), 11));
    // A click writes the flag; the box shows the recipe's value on the next refresh.
    connect(toggle_, &QCheckBox::clicked, this, [this, &state](bool on) {
        state.updateRecipe([on](EditRecipe& r) { r.rawParams.lensCorrectionAuto = on; });
        present();
    });
    autoLayout->addWidget(toggle_);
    caption_ = new MiddleElidedLabel(autoRow);
    caption_->setObjectName(QStringLiteral("lensCaption"));
    caption_->setFont(inspectorFont(font(), 10));
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, chromeToneColor(ChromeTone::supportingText, false));
    caption_->setPalette(pal);
    autoLayout->addWidget(caption_);
    card_->body()->addWidget(autoRow);

    const auto interacting = [&state](bool on) { state.setIsAdjustingSlider(on); };
    for (std::size_t i = 0; i < fieldSpecs.size(); ++i) {
        const FieldSpec spec = fieldSpecs[i];
        // Each row writes only its own field. The first row, for example, writes
        // r.lens.distortion.
        const auto write = [&state, member = spec.member](double v) {
            state.updateRecipe([member, v](EditRecipe& r) { r.lens.*member = v; });
        };
        const auto reset = [&state, member = spec.member] {
            // Reset takes the field's value from a default-constructed LensCorrections.
            state.updateRecipe([member](EditRecipe& r) { r.lens.*member = LensCorrections().*member; });
        };
        // The defringe description goes in just before the vignette row, so it sits under the two
        // defringe rows.
        if (i == vignetteCorrection) {
            defringeText_ = new QLabel(card_);
            defringeText_->setObjectName(QStringLiteral("defringeText"));
            defringeText_->setWordWrap(true);
            defringeText_->setFont(inspectorFont(font(), 9));
            defringeText_->setPalette(pal);
            defringeText_->setText(QString::fromStdString(L10n::tr(
                "Removes colour fringing on thin high-contrast edges (whiskers, branch tips): Purple for the "
                "magenta/violet dark-side rim, Green for the green bright-side rim. Edge-targeted — flat colours "
                "are left alone. Best judged at 1:1 (loupe).",
                "Lens defringe description")));
            card_->body()->addWidget(defringeText_);
        }
        rows_[i] = new AdjustmentSliderRow(QString::fromStdString(L10n::tr(spec.label, "Lens adjustment")), spec.range,
                                           0, write, reset, interacting, card_);
        // The object name is the untranslated label, whatever the interface language.
        rows_[i]->setObjectName(QString::fromLatin1(spec.label));
        card_->body()->addWidget(rows_[i]);
    }

    // The lens information arrives after the decode, without any recipe change.
    connect(&state, &DevelopModel::lensInfoChanged, this, [this] {
        // Nothing is replayed before the first apply(), because last_ would only be the default
        // snapshot.
        if (applied_) apply(last_);
    });
}

void LensSection::apply(const LensSnapshot& snapshot) {
    const std::optional<RawLensInfo> info = develop_.selectedLensInfo();
    // A change in either the snapshot or the lens information triggers a redraw.
    if (applied_ && snapshot == last_ && info == lastInfo_) return;
    applied_ = true;
    last_ = snapshot;
    lastInfo_ = info;
    present();
}

void LensSection::present() {
    PerfLog::count("LensSection.body");
    const bool enabled = lensToggleEnabled(last_.isRaw, lastInfo_);
    // Setters run only on a change, so an unchanged state emits no widget signals.
    if (toggle_->isEnabled() != enabled) toggle_->setEnabled(enabled);
    if (toggle_->isChecked() != last_.lensCorrectionAuto) toggle_->setChecked(last_.lensCorrectionAuto);
    caption_->setText(QString::fromStdString(lensCaption(last_.isRaw, lastInfo_)));
    // Each row takes its value from last_.lens through the same member pointer its write uses.
    for (std::size_t i = 0; i < fieldSpecs.size(); ++i) rows_[i]->setValue(last_.lens.*fieldSpecs[i].member);
}

} // namespace vesk
