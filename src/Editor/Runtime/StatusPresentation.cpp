/*
 * Chooses the status bar text from the selection, the decode state and the stored message; a
 * decode state counts only when its path equals the selected path.
 */
#include "Editor/Runtime/StatusPresentation.h"

#include "Localization/L10n.h"

namespace vesk {

namespace {

bool isSelected(const std::optional<std::filesystem::path>& selectedURL, const DecodeStatus& state,
                DecodeStatus::Kind kind) {
    // Comparing paths keeps a state left over from another photo from counting; without a
    // selection nothing matches.
    return selectedURL && state.kind == kind && state.url == *selectedURL;
}

std::string decodeFailureText(const std::filesystem::path& url) {
    return L10n::trf("Couldn't decode %@", {url.filename().string()}, "Initial RAW decode failure status");
}

} // namespace

std::string presentedEditorStatus(const std::optional<std::filesystem::path>& selectedURL,
                                  const DecodeStatus& decodeState, const std::optional<std::string>& statusMessage) {
    if (!selectedURL) return statusMessage ? *statusMessage : L10n::tr("Ready", "Editor status");
    if (isSelected(selectedURL, decodeState, DecodeStatus::Kind::failed)) return decodeFailureText(*selectedURL);
    if (isSelected(selectedURL, decodeState, DecodeStatus::Kind::ready))
        return statusMessage ? *statusMessage : L10n::tr("Ready", "Editor status");
    // Reached while decoding, with no state, or when the state belongs to another photo; for
    // example, a.dng selected with a ready state for b.dng shows this.
    return L10n::tr("Developing\u2026", "Preview progress");
}

std::optional<std::string> selectedImageDecodeFailureMessage(const std::optional<std::filesystem::path>& selectedURL,
                                                             const DecodeStatus& decodeState) {
    if (!isSelected(selectedURL, decodeState, DecodeStatus::Kind::failed)) return std::nullopt;
    // isSelected has already required a selection here.
    return decodeFailureText(*selectedURL);
}

} // namespace vesk
