#pragma once
// What the preset views (the preset strength row, the Quick Finish preset chips) read
// of the editor and ask of it: the armed preset strength session, whether the mounted
// recipe ended it, applying a preset and setting its strength.
//
// Observation: `strengthChanged` when the armed session, the mounted recipe or the
// mounted photo changed. Main thread only. Built over the editor, which must outlive
// it; views get it from the window that owns both.

#include <optional>

#include <QObject>

#include "Engine/Presets/Preset.h"
#include "Engine/Presets/PresetStrength.h"

namespace vesk {

class EditorState;

class PresetsModel final : public QObject {
    Q_OBJECT
public:
    explicit PresetsModel(EditorState& editor, QObject* parent = nullptr);

    std::optional<ActivePresetStrength> activePresetStrength() const;
    // The mounted recipe's edits ended its strength session.
    bool strengthSessionEnded() const;
    void applyPreset(const Preset& preset, double strength);
    void setPresetStrength(double strength);
    void setIsAdjustingSlider(bool value);

signals:
    void strengthChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
