/*
 * Builds the colour grading card: three ColorWheels, one per zone, then the Blending and Balance
 * slider rows, all inside one AdjustmentSectionCard. The card's reset replaces the whole grading
 * with a default-constructed ColorGradingAdjustments. Every write goes through
 * editor_.mutateActiveAdjustments. The wheels read their values from last_, the snapshot that
 * apply last stored, and not from the editor. After its first call, apply returns early while the
 * snapshot equals last_; otherwise it stores the snapshot, refreshes each wheel and sets both
 * rows.
 */
#include "App/Inspector/ColorGradingSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "App/Inspector/ColorWheel.h"
#include "Editor/Models/InspectorModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Returns a reference into the zone, so one lambda can both read and write whichever of the three
// numbers the field names. The line after the switch is reached only for a value outside the three
// cases, and it answers with hue.
double& gradeField(ColorGradeZone& zone, GradeField field) {
    switch (field) {
    case GradeField::hue:
        return zone.hue;
    case GradeField::saturation:
        return zone.saturation;
    case GradeField::luminance:
        return zone.luminance;
    }
    return zone.hue;
}

} // namespace

ColorGradingSection::ColorGradingSection(InspectorModel& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("colorGradingSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto& e = editor_;
    // The reset lambda replaces all of colorGrading, blending and balance included, in one routed
    // edit.
    card_ = new AdjustmentSectionCard(
        QString::fromStdString(L10n::tr("Color Grading", "Adjustment section title")),
        [&e] { e.mutateActiveAdjustments([](GlobalAdjustments& a) { a.colorGrading = ColorGradingAdjustments(); }); },
        this);
    outer->addWidget(card_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const std::array<std::pair<const char*, Zone>, 3> zones{
        {{"Shadows", Zone::shadows}, {"Midtones", Zone::midtones}, {"Highlights", Zone::highlights}}};
    for (const auto& [caption, rowZone] : zones) {
        const Zone zone = rowZone; // A copy, not the structured binding: clang before 16 cannot capture one.
        // Each wheel gets a get/set pair per field. The getter reads last_, so a wheel shows the
        // value from the last apply, not the live recipe.
        const auto binding = [this, zone](GradeField field) {
            return WheelBinding{[this, zone, field] { return gradeField(last_.colorGrading[zone], field); },
                                [this, zone, field](double v) { setColorGradeValue(zone, field, v); }};
        };
        auto* wheel =
            new ColorWheel(QString::fromStdString(L10n::tr(caption, "Color grading zone")), binding(GradeField::hue),
                           binding(GradeField::saturation), binding(GradeField::luminance), card_);
        wheel->setObjectName(QString::fromLatin1(caption));
        // Indexed by the zone's numeric value, the same index the wheel(zone) accessor uses.
        wheels_[static_cast<std::size_t>(zone)] = wheel;
        row->addWidget(wheel, 1, Qt::AlignTop);
    }
    card_->body()->addLayout(row);

    const auto setBlending = [&e](double v) {
        e.mutateActiveAdjustments([v](GlobalAdjustments& a) { a.colorGrading.blending = v; });
    };
    const auto setBalance = [&e](double v) {
        e.mutateActiveAdjustments([v](GlobalAdjustments& a) { a.colorGrading.balance = v; });
    };
    // Only the two slider rows are given this drag callback; the wheels never call
    // setIsAdjustingSlider.
    const auto interacting = [&e](bool on) { e.setIsAdjustingSlider(on); };
    // Blending spans 0 to 1 and Balance spans -1 to 1. Each default (0.5 and 0) is also what its
    // reset lambda writes back through the same setter.
    blending_ = new AdjustmentSliderRow(
        QString::fromStdString(L10n::tr("Blending", "Color grading slider")), AdjustmentRange{0, 1}, 0.5, setBlending,
        [setBlending] { setBlending(0.5); }, interacting, card_);
    blending_->setObjectName(QStringLiteral("blending"));
    balance_ = new AdjustmentSliderRow(
        QString::fromStdString(L10n::tr("Balance", "Color grading slider")), AdjustmentRange{-1, 1}, 0, setBalance,
        [setBalance] { setBalance(0); }, interacting, card_);
    balance_->setObjectName(QStringLiteral("balance"));
    card_->body()->addWidget(blending_);
    card_->body()->addWidget(balance_);
}

void ColorGradingSection::setColorGradeValue(Zone zone, GradeField field, double value) {
    editor_.mutateActiveAdjustments(
        [zone, field, value](GlobalAdjustments& a) { gradeField(a.colorGrading[zone], field) = value; });
}

void ColorGradingSection::apply(const ColorGradingSnapshot& snapshot) {
    // applied_ makes the first call always go through, even when the incoming snapshot equals the
    // default-constructed last_.
    if (applied_ && snapshot == last_) return;
    applied_ = true;
    last_ = snapshot;
    PerfLog::count("ColorGradingSection.body");
    // This must come after last_ is assigned, because the wheel getters read last_.
    for (auto* wheel : wheels_) wheel->refresh();
    blending_->setValue(snapshot.colorGrading.blending);
    balance_->setValue(snapshot.colorGrading.balance);
}

} // namespace vesk
