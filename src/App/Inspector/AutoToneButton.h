#pragma once
// The "Auto" button: starts the one-click automatic tone of the selected photo and
// shows in the accent tint while automatic tone is the adjustment applied last. Whether
// anything happens (a photo and its decoded preview are needed) is the assist's call;
// the button itself is always enabled.

#include "App/Inspector/InspectorButtons.h"

namespace vesk {

class InspectorModel;

class AutoToneButton : public InspectorButton {
    Q_OBJECT
public:
    explicit AutoToneButton(InspectorModel& editor, QWidget* parent = nullptr);

    // Follows the tool state's automatic-adjustment marker.
    void refresh();

private:
    InspectorModel& editor_;
};

// The "Auto Levels" button beside it.
class AutoLevelsButton : public InspectorButton {
    Q_OBJECT
public:
    explicit AutoLevelsButton(InspectorModel& editor, QWidget* parent = nullptr);
    void refresh();

private:
    InspectorModel& editor_;
};

} // namespace vesk
