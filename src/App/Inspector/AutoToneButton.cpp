/*
 * Two inspector buttons that run the model's auto tone and auto levels, each tinted while its kind
 * of automatic adjustment is the active one. Each refreshes its tint on the model's
 * activeAutoKindChanged signal and once at construction, so the tint is right from the start.
 */
#include "App/Inspector/AutoToneButton.h"

#include "Editor/Models/InspectorModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString autoToneTr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

bool autoKindIs(const InspectorModel& editor, AppliedAutoAdjust kind) {
    const auto active = editor.activeAutoKind();
    // No active kind gives false for both; since the active kind is a single value, at most one
    // button is tinted.
    return active && *active == kind;
}

} // namespace

AutoToneButton::AutoToneButton(InspectorModel& editor, QWidget* parent)
    : InspectorButton("wand.and.stars", autoToneTr("Auto", "Automatic tone button"), parent), editor_(editor) {
    setObjectName(QStringLiteral("autoTone"));
    setToolTip(autoToneTr("Auto exposure, white balance, and a touch of contrast", "Automatic tone tooltip"));
    // Clicking only asks the model; the tint changes when the model reports the new active kind.
    connect(this, &QPushButton::clicked, this, [this] { editor_.autoTone(); });
    connect(&editor_, &InspectorModel::activeAutoKindChanged, this, &AutoToneButton::refresh);
    refresh();
}

void AutoToneButton::refresh() { setTinted(autoKindIs(editor_, AppliedAutoAdjust::tone)); }

AutoLevelsButton::AutoLevelsButton(InspectorModel& editor, QWidget* parent)
    : InspectorButton("chart.bar.xaxis", autoToneTr("Auto Levels", "Automatic levels button"), parent), editor_(editor) {
    setObjectName(QStringLiteral("autoLevels"));
    setToolTip(autoToneTr("Stretch each channel's black & white points to full range and remove a shadow colour cast",
                          "Automatic levels tooltip"));
    connect(this, &QPushButton::clicked, this, [this] { editor_.autoLevels(); });
    connect(&editor_, &InspectorModel::activeAutoKindChanged, this, &AutoLevelsButton::refresh);
    refresh();
}

void AutoLevelsButton::refresh() { setTinted(autoKindIs(editor_, AppliedAutoAdjust::levels)); }

} // namespace vesk
