#pragma once
// The preset strength row: while a preset's strength session is armed, a card with the
// preset's name, the percentage, a slider from 0 to 100 % and, when the preset replaces
// parts of the look instead of blending them, a caption naming them; once the session
// has ended for the photo, a disabled placeholder that says why the strength can no
// longer change; nothing otherwise.
//
// One widget type serves the develop inspector and the Quick Finish panel. It keeps
// itself current from the editor (the armed session and the recipe's ended flag);
// apply() returns at once when the row state did not change, so the row is not redrawn
// while another slider drags. Moving the slider and the double-click on the title or
// the slider go to the editor's preset strength service. Main thread only; the editor
// must outlive the section.

#include <QWidget>

#include "App/Presets/PresetStrengthRow.h"

class QLabel;
class QVBoxLayout;

namespace vesk {

class Card;
class DevelopSlider;
class PresetsModel;

class PresetStrengthSection : public QWidget {
    Q_OBJECT
public:
    explicit PresetStrengthSection(PresetsModel& model, QWidget* parent = nullptr);
    ~PresetStrengthSection() override;

    // The row state of the editor's photo now.
    static PresetStrengthRowState rowState(const PresetsModel& model);

    // Shows `state`; nothing happens when it is the one shown.
    void apply(const PresetStrengthRowState& state);
    const PresetStrengthRowState& shownState() const { return state_; }

    // Sets the strength to 1 (the full preset), as the double-click does.
    void setFullStrength();

    Card* card() const { return card_; }
    QWidget* armedBox() const { return armed_; }
    QWidget* endedBox() const { return ended_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* captionLabel() const { return caption_; }
    DevelopSlider* slider() const { return slider_; }
    QLabel* explanationLabel() const { return explanation_; }

private:
    void buildArmed();
    void buildEnded();
    void interacting(bool on);
    void refreshFromEditor();

    PresetsModel& model_;
    PresetStrengthRowState state_;
    bool applied_ = false;
    bool dragging_ = false;
    Card* card_ = nullptr;
    QWidget* armed_ = nullptr;
    QWidget* ended_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* caption_ = nullptr;
    DevelopSlider* slider_ = nullptr;
    QLabel* endedLabel_ = nullptr;
    QLabel* dash_ = nullptr;
    QWidget* track_ = nullptr;
    QLabel* explanation_ = nullptr;
};

} // namespace vesk
