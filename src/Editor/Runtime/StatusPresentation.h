#pragma once
// The text the editor's status bar shows, from the stored status text and the decode
// state of the selected photo. Pure functions, cheap enough for every redraw.
//
// Order of precedence:
//  1. no selected photo: the stored text, else "Ready";
//  2. the selected photo failed to decode: "Couldn't decode <file name>", over any text;
//  3. the selected photo is decoded: the stored text, else "Ready";
//  4. anything else (decoding, nothing, or a state of another photo): "Developing…" (a
//     stored text is hidden, not cleared).
// Texts go through L10n with the English text as the key.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The decode state of the selected photo as the status line needs it.
struct DecodeStatus {
    enum class Kind { none, decoding, ready, failed };
    Kind kind = Kind::none;
    std::filesystem::path url; // empty for Kind::none

    friend bool operator==(const DecodeStatus&, const DecodeStatus&) = default;
};

std::string presentedEditorStatus(const std::optional<std::filesystem::path>& selectedURL,
                                  const DecodeStatus& decodeState, const std::optional<std::string>& statusMessage);

// "Couldn't decode <file name>" when a photo is selected and its decode failed;
// nothing in every other case, including no selection.
std::optional<std::string> selectedImageDecodeFailureMessage(const std::optional<std::filesystem::path>& selectedURL,
                                                             const DecodeStatus& decodeState);

} // namespace vesk
