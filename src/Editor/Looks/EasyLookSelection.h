#pragma once
// Which whole-look choice of the Quick Finish surface is current: a starter look, a
// preset whose strength session is armed, the original look, or a look that came from
// a preset whose session has ended (then nothing is marked). A starter look wins over
// an armed preset; "Original" can be chosen only while neither a preset is armed nor
// an ended preset's look is in place, since it removes only the starter look.

#include <optional>
#include <string>

#include "Engine/Recipe/StarterLooks.h"

namespace vesk {

class EditorState;

class EasyLookSelection {
public:
    enum class Kind { starter, preset, original, endedPreset };

    static EasyLookSelection starter(StarterLook look) { return {Kind::starter, look, {}}; }
    static EasyLookSelection preset(std::string presetId) { return {Kind::preset, std::nullopt, std::move(presetId)}; }
    static EasyLookSelection original() { return {Kind::original, std::nullopt, {}}; }
    static EasyLookSelection endedPreset() { return {Kind::endedPreset, std::nullopt, {}}; }

    // By precedence: a starter look, else an armed preset, else the ended flag decides.
    static EasyLookSelection current(std::optional<StarterLook> starterLook,
                                     const std::optional<std::string>& activePresetId, bool strengthSessionEnded);
    // The edited photo's: the starter look through the Quick Finish service (none while
    // it has no host), the armed preset strength and the mounted recipe's ended flag.
    static EasyLookSelection current(const EditorState& editor);

    Kind kind() const { return kind_; }
    std::optional<StarterLook> starterLook() const { return look_; }
    const std::string& presetId() const { return presetId_; } // empty unless `preset`
    bool allowsOriginal() const { return kind_ == Kind::starter || kind_ == Kind::original; }

    // The tooltip of the panel's reset control.
    static std::string resetHelp();
    // The tooltip of the "Original" chip, which removes the starter look.
    static std::string originalHelp();

    friend bool operator==(const EasyLookSelection&, const EasyLookSelection&) = default;

private:
    EasyLookSelection(Kind kind, std::optional<StarterLook> look, std::string presetId)
        : kind_(kind), look_(look), presetId_(std::move(presetId)) {}

    Kind kind_;
    std::optional<StarterLook> look_;
    std::string presetId_;
};

} // namespace vesk
