#pragma once
// The tone-curve card: the heading with a reset of all four curves, the channel picker
// (RGB, R, G, B), the curve canvas and a line of instructions. Its snapshot is only the
// identity of the two preview models it hands to the canvas, so recipe edits never
// rebuild it; the picker and the canvas follow the channel and the curve themselves.

#include <array>

#include <QWidget>

#include "App/Inspector/ToneCurveEditor.h"

class QButtonGroup;
class QLabel;
class QToolButton;

namespace vesk {

struct ToneCurveSnapshot {
    const CurveBackdropModel* backdrop = nullptr;
    const RenderOutputModel* renderOutput = nullptr;
    friend bool operator==(const ToneCurveSnapshot&, const ToneCurveSnapshot&) = default;
};

class ToneCurveSection : public QWidget {
    Q_OBJECT
public:
    ToneCurveSection(InspectorModel& editor, CurveBackdropModel& backdrop, RenderOutputModel& renderOutput,
                     QWidget* parent = nullptr);

    // Returns at once when the snapshot is unchanged.
    void apply(const ToneCurveSnapshot& snapshot);

    // Every channel of the edit target's curve back to the identity, in one edit; the
    // selected channel stays.
    void resetAllCurves();

    CurveChannelSelection& selection() { return selection_; }
    ToneCurveEditor* curveEditor() const { return editor_; }
    QToolButton* resetButton() const { return reset_; }
    QToolButton* channelButton(CurveChannel channel) const { return buttons_[static_cast<std::size_t>(channel)]; }
    QLabel* instructions() const { return instructions_; }

private:
    void showChannel();

    InspectorModel& inspector_;
    CurveChannelSelection selection_;
    ToneCurveEditor* editor_ = nullptr;
    QToolButton* reset_ = nullptr;
    QButtonGroup* group_ = nullptr;
    std::array<QToolButton*, 4> buttons_{};
    QLabel* instructions_ = nullptr;
    bool applied_ = false;
    ToneCurveSnapshot last_;
};

} // namespace vesk
