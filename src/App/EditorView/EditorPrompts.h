#pragma once
// The two prompts of the editor's chrome: save the current look as a preset, and reset
// the photo's edits (asking first only when masks or retouch spots would be lost).
//
// A prompt waits for the user while events keep running, so a hand-off or an agent's
// write may change the photo meanwhile. The photo and its recipe revision are taken
// before the prompt, and the answer is acted on only when both are unchanged.

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace vesk {

class ChromeModel;

// The detail of the reset prompt, e.g. "3 masks and 1 retouch and all other adjustments
// will be discarded."; nothing when there is nothing to lose (no prompt).
std::optional<std::string> resetConfirmationDetail(std::size_t masks, std::size_t spots);

class EditorPrompts {
public:
    struct Dialogs {
        // Shows the reset prompt with the detail; true for "Reset".
        std::function<bool(const std::string& detail)> confirmReset;
        // Asks for a preset name; nothing for "Cancel".
        std::function<std::optional<std::string>()> askPresetName;
    };
    // Application-modal message boxes over `parent`.
    static Dialogs messageBoxes(QWidget* parent);

    EditorPrompts(ChromeModel& chrome, Dialogs dialogs);

    void confirmResetIfNeeded();
    void promptSavePreset();

private:
    ChromeModel& chrome_;
    Dialogs dialogs_;
};

} // namespace vesk
