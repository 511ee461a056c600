#pragma once
// What the editor window's chrome reads of the editor and asks of it: the floating bar
// over the canvas (previous and next photo around the position read-out), its overflow
// menu (folder, editing mode, the look clipboard and sync, presets, the keeper and
// reject filters, reset) and the two prompts behind it (reset, save as preset). The
// export menu's format commands read the export model instead.
//
// Observation: `changed` when anything the bar shows may have moved (shown photos,
// selection, decode state and failures, the mounted recipe, the export's state); the
// menus are read afresh each time they open. Main thread only. Built over the editor,
// which must outlive it; views get it from the window that owns both.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Services/EditorServices.h"
#include "Engine/Presets/Preset.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

class EditorState;

class ChromeModel final : public QObject {
    Q_OBJECT
public:
    explicit ChromeModel(EditorState& editor, QObject* parent = nullptr);

    // --- Navigation and the library's filters ----------------------------------------
    // "3 / 12"; empty while the selected photo is not among the shown ones.
    std::string positionLabel() const;
    std::size_t visibleCount() const;
    std::size_t effectiveSelectionCount() const;
    std::optional<std::filesystem::path> selectedURL() const;
    void selectPrevious();
    void selectNext();
    void closeFolder();
    std::int64_t keeperCount() const;
    std::int64_t rejectCount() const;
    bool keepersOnly() const;
    void setKeepersOnly(bool value);
    bool hideRejects() const;
    void setHideRejects(bool value);

    // --- The mounted photo --------------------------------------------------------------
    // A photo is selected and its preview base is decoded.
    bool selectedImageIsEditable() const;
    const EditRecipe& recipe() const;
    // One undoable step back to a default recipe.
    void resetRecipe();

    // --- Looks, presets and the editing surface -----------------------------------------
    bool hasCopiedLook() const;
    void copyLook();
    void pasteLook();
    void pasteLookToAllShown();
    // The photos a sync would write (the selection without the mounted photo).
    std::size_t syncTargetCount() const;
    bool syncing() const;
    std::vector<Preset> builtInPresets() const;
    std::vector<Preset> userPresets() const;
    std::size_t unreadableUserPresetCount() const;
    // At full strength.
    void applyPreset(const Preset& preset);
    void saveCurrentAsPreset(const std::string& name);
    EditorSurface editorSurface() const;
    void setEditorSurface(EditorSurface surface);

    // --- What a prompt's answer was given for -------------------------------------------
    // The selected photo, the photo whose recipe is mounted and that recipe's revision:
    // a prompt takes it before it asks and acts only when it is still equal after.
    struct EditTarget {
        std::optional<std::filesystem::path> selected;
        std::optional<std::filesystem::path> mounted;
        std::uint64_t revision = 0;
        friend bool operator==(const EditTarget&, const EditTarget&) = default;
    };
    EditTarget editTarget() const;

signals:
    void changed();

private:
    EditorState& editor_;
};

} // namespace vesk
