#pragma once
// The editor's selection commands over the session library,
// written once so that the editor state and the tests share them.
//
// "Mounting" an image loads it into the recipe editor and the preview; the editor
// passes its own mount, which must set the library's selectionIndex by the
// setActiveIndex rule. The default mount does only that.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vesk {

class SessionLibrary;

using MountImage = std::function<void(std::int64_t index)>;

class SelectionCommands {
public:
    SelectionCommands() = delete;

    // Mount image `index`, then select it alone and make it the anchor. Nothing when the
    // index is outside the images.
    static void select(SessionLibrary& library, std::int64_t index, const MountImage& mount = {});
    // select() of the first occurrence of `url`; nothing when it is not listed.
    static void select(SessionLibrary& library, const std::filesystem::path& url, const MountImage& mount = {});
    // Toggle `url` in the multi-selection, mount it (also when it was just removed) and
    // make it the anchor. Nothing when it is not listed.
    static void commandClick(SessionLibrary& library, const std::filesystem::path& url, const MountImage& mount = {});
    // Select the visible range from the anchor (or the selected image) to `url` and
    // mount `url`; the anchor stays. Nothing when `url` is not visible.
    static void shiftClick(SessionLibrary& library, const std::filesystem::path& url, const MountImage& mount = {});
    // Multi-select every visible image; mount the first visible one when the selected
    // image is missing or hidden; the anchor becomes the selected image.
    static void selectAllShown(SessionLibrary& library, const MountImage& mount = {});
    // Back to the selected image alone (or to nothing, anchor left, without one).
    static void clearMultiSelection(SessionLibrary& library);
    // Move by `delta` among the visible images without wrapping; from a hidden or
    // missing selection, -1 goes to the last visible image and +1 to the first.
    static void step(SessionLibrary& library, std::int64_t delta, const MountImage& mount = {});

    // The editor's reactions to the library's host calls.
    static void filterDidChange(SessionLibrary& library, const MountImage& mount = {});
    static void folderOpened(SessionLibrary& library, const MountImage& mount = {});
    static void fileListOpened(SessionLibrary& library, const std::optional<std::filesystem::path>& select,
                               const MountImage& mount = {});
};

} // namespace vesk
