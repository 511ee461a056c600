/*
 * Builds the Quick Finish preset chips and keeps them current from the snapshots passed to
 * apply(). apply compares each snapshot with the last one, rebuilds a group's chips only when that
 * group's preset list differs, then re-marks every chip against the selection and recomputes the
 * section's own visibility. The strength row is made once and stays at the bottom of the column;
 * the built-in group goes in at index 0 and the user group after it. An event filter on the
 * strength row recomputes visibility whenever that row is shown or hidden.
 */
#include "App/QuickFinish/QuickFinishPresetSection.h"

#include <QEvent>
#include <QVBoxLayout>

#include "App/Presets/PresetStrengthSection.h"
#include "App/QuickFinish/QuickFinishLookChip.h"
#include "Editor/Models/PresetsModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

QuickFinishPresetSection::QuickFinishPresetSection(PresetsModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("quickFinishPresets"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    strength_ = new PresetStrengthSection(model_, this);
    column_->addWidget(strength_);
    // The row shows and hides itself as the strength session comes and goes.
    strength_->installEventFilter(this);
}

bool QuickFinishPresetSection::eventFilter(QObject* watched, QEvent* event) {
    // Only the strength row's show and hide events matter here; every event still goes on to the
    // base filter.
    if (watched == strength_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateOwnVisibility();
    return QWidget::eventFilter(watched, event);
}

void QuickFinishPresetSection::updateOwnVisibility() {
    // A group exists only for a non-empty list. isHidden is used rather than isVisible because
    // isVisible stays false while this section itself is hidden, so the section could never show
    // again.
    const bool any = builtInGroup_ || userGroup_ || !strength_->isHidden();
    // The section's visibility is changed only when it differs from the wanted state, so repeated
    // calls do nothing.
    if (isHidden() == any) setVisible(any);
}

std::vector<QWidget*> QuickFinishPresetSection::shownItems() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < column_->count(); ++i) {
        QWidget* w = column_->itemAt(i)->widget();
        // Layout items without a widget give null and are skipped.
        if (w && !w->isHidden()) out.push_back(w);
    }
    return out;
}

void QuickFinishPresetSection::rebuild(QuickFinishLookGroup*& group, std::vector<QuickFinishLookChip*>& chips,
                                       const std::vector<Preset>& presets, bool builtIn, int position) {
    // The old chips are children of the group and go with it. The pointer is left null so an empty
    // list leaves no group, which visibility and the user group's position depend on.
    delete group;
    group = nullptr;
    chips.clear();
    if (presets.empty()) return;
    group = new QuickFinishLookGroup(
        QString::fromStdString(L10n::tr(builtIn ? "Built-in" : "My Presets", "Presets menu section")), this);
    for (const Preset& preset : presets) {
        // A built-in preset's name and intent are localisation keys; a user's preset is
        // shown exactly as it was named.
        const std::string title = builtIn ? L10n::tr(preset.name, "Built-in preset name") : preset.name;
        const std::string help = builtIn ? preset.localizedHelp() : std::string();
        auto* chip = new QuickFinishLookChip(QString::fromStdString(title), false, false, QString::fromStdString(help),
                                             [this, preset] { model_.applyPreset(preset, 1.0); }, group);
        // markSelection matches the selection against this id.
        chip->setProperty("presetId", QString::fromStdString(preset.id));
        group->content()->addWidget(chip);
        chips.push_back(chip);
    }
    // Position 0 for built-ins, or 1 for the user group after an existing built-in group, keeps
    // the strength row last.
    column_->insertWidget(position, group);
}

void QuickFinishPresetSection::markSelection() {
    for (auto* list : {&builtInChips_, &userChips_})
        for (QuickFinishLookChip* chip : *list)
            chip->setSelected(last_.selection ==
                             EasyLookSelection::preset(chip->property("presetId").toString().toStdString()));
}

void QuickFinishPresetSection::apply(const QuickFinishPresetSnapshot& snapshot) {
    // The first call never returns here because applied_ is still false.
    if (applied_ && snapshot == last_) return;
    PerfLog::count("QuickFinishPresetSection.body");
    const bool first = !applied_;
    applied_ = true;
    const bool builtInsChanged = first || snapshot.builtIns != last_.builtIns;
    const bool usersChanged = first || snapshot.userPresets != last_.userPresets;
    last_ = snapshot;
    // Built-ins are rebuilt first so the user group's position below reads the current built-in
    // group.
    if (builtInsChanged) rebuild(builtInGroup_, builtInChips_, last_.builtIns, true, 0);
    if (usersChanged) rebuild(userGroup_, userChips_, last_.userPresets, false, builtInGroup_ ? 1 : 0);
    // Runs on every call that gets past the early return, so a selection-only change re-marks the
    // chips without rebuilding them.
    markSelection();
    updateOwnVisibility();
}

} // namespace vesk
