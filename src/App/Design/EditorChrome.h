#pragma once
// Small values the editor window shares between its layout, its chrome bar and the
// menus: which side rails are shown, and whether the on-canvas status pill shows.

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Which rails of the editor window are shown. Lives with the editor view, starts with
// both shown and is not stored in preferences.
struct EditorChromeVisibility {
    bool showsFilmstrip = true;
    bool showsInspector = true;
    friend bool operator==(const EditorChromeVisibility&, const EditorChromeVisibility&) = default;
};

// What the status pill shows: the trimmed status text, and whether a batch export runs
// (then with a spinner and accent text).
struct EditorStatusPresentation {
    std::string text;
    bool isBusy = false;
    friend bool operator==(const EditorStatusPresentation&, const EditorStatusPresentation&) = default;

    // Nothing (no pill) when no export runs and the trimmed status is blank or exactly
    // `readyText`; while an export runs the pill always shows, with `readyText` for a
    // blank status. Trimming removes white space and line breaks, Unicode ones too.
    static std::optional<EditorStatusPresentation> resolve(std::string_view status, std::string_view readyText,
                                                           bool batchExporting);
};

} // namespace vesk
