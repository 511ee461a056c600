#pragma once
// The presets of the Quick Finish panel as one-click chips: the built-in presets under
// "Built-in", the user's own under "My Presets" (each group only when it has presets),
// then the preset strength row. A chip applies its preset at full strength, also when
// it is the one already armed. The chips are made again only when a preset list
// changes; a change of the selection only re-marks them.

#include <string>
#include <vector>

#include <QWidget>

#include "App/QuickFinish/QuickFinishRules.h"
#include "Engine/Presets/Preset.h"

class QVBoxLayout;

namespace vesk {

class PresetsModel;
class PresetStrengthSection;
class QuickFinishLookChip;
class QuickFinishLookGroup;

struct QuickFinishPresetSnapshot {
    std::vector<Preset> builtIns;
    std::vector<Preset> userPresets;
    EasyLookSelection selection = EasyLookSelection::original();
    friend bool operator==(const QuickFinishPresetSnapshot&, const QuickFinishPresetSnapshot&) = default;
};

class QuickFinishPresetSection : public QWidget {
    Q_OBJECT
public:
    explicit QuickFinishPresetSection(PresetsModel& model, QWidget* parent = nullptr);

    // Returns at once when nothing it shows changed.
    void apply(const QuickFinishPresetSnapshot& snapshot);

    QuickFinishLookGroup* builtInGroup() const { return builtInGroup_; }
    QuickFinishLookGroup* userGroup() const { return userGroup_; }
    const std::vector<QuickFinishLookChip*>& builtInChips() const { return builtInChips_; }
    const std::vector<QuickFinishLookChip*>& userChips() const { return userChips_; }
    PresetStrengthSection* strengthRow() const { return strength_; }
    // The section's items in column order (groups that are shown, then the row).
    std::vector<QWidget*> shownItems() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An empty section takes no room (and no spacing) in the panel's column.
    void updateOwnVisibility();
    void rebuild(QuickFinishLookGroup*& group, std::vector<QuickFinishLookChip*>& chips,
                 const std::vector<Preset>& presets, bool builtIn, int position);
    void markSelection();

    PresetsModel& model_;
    QVBoxLayout* column_ = nullptr;
    QuickFinishLookGroup* builtInGroup_ = nullptr;
    QuickFinishLookGroup* userGroup_ = nullptr;
    std::vector<QuickFinishLookChip*> builtInChips_;
    std::vector<QuickFinishLookChip*> userChips_;
    PresetStrengthSection* strength_ = nullptr;
    bool applied_ = false;
    QuickFinishPresetSnapshot last_;
};

} // namespace vesk
