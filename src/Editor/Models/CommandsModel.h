#pragma once
// What the keyboard commands' views (the editor view's key monitor, the Edit and View
// menu items) ask of the editor: whether a command's gate is open now, the monitor
// commands' actions, the editor's own menu commands and the count the sync item shows.
// The gates themselves live in `Editor/Commands/EditorCommandGates`; this hands them the
// editor, so the views never hold it.
//
// Observation: `changed` when anything a menu item's gate or text reads may have moved
// (selection, shown photos, decode state, the mounted recipe, the copied look). Gates
// are never stored: ask at every press and refresh. Main thread only. Built over the
// editor, which must outlive it; views get it from the window (or menus) that owns both.

#include <cstddef>

#include <QObject>

#include "Editor/Commands/EditorCommandMap.h"

namespace vesk {

class EditorState;

// What the view that runs a command knows and the editor does not.
struct CommandViewFacts {
    // A develop slider has the keyboard; the photo-stepping arrows yield to it.
    bool developSliderFocused = false;
    // The view draws the selected mask over the photo (else the overlay toggle is shut).
    bool maskOverlayAvailable = false;
};

class CommandsModel final : public QObject {
    Q_OBJECT
public:
    explicit CommandsModel(EditorState& editor, QObject* parent = nullptr);

    // The command's gate and what the command needs beyond it, as the editor is now.
    bool isEnabled(const EditorCommand& command, CommandViewFacts facts = {}) const;
    // Runs one of the key monitor's commands (stepping, panning, loupe, before view,
    // histogram, clipping, mask overlay); menu commands do nothing here. The caller has
    // asked `isEnabled` first.
    void performMonitorAction(const EditorCommand& command, CommandViewFacts facts = {});

    // --- The editor's own menu commands --------------------------------------------------
    void selectAllShown();
    void clearMultiSelection();
    void copyLook();
    void pasteLook();
    void pasteLookToAllShown();
    void autoTone();
    // The photos "Sync Settings to Selection (n)…" would write.
    std::size_t syncTargetCount() const;

signals:
    void changed();

private:
    EditorState& editor_;
};

} // namespace vesk
