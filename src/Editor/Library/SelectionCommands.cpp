/*
 * Implements the editor's selection gestures over a SessionLibrary. Each command reads the
 * library's images or its filtered visible images and works out an index or a set of paths. It
 * then mounts one image through the caller's MountImage, or through setActiveIndex by default, and
 * writes the multi-selection and the anchor back. Positions come from the first path that samePath
 * matches, so a repeated path resolves to its first occurrence. Ranges and steps run over visible
 * positions, while mounting always takes the index in the full images list.
 */
#include "Editor/Library/SelectionCommands.h"

#include <algorithm>
#include <vector>

#include "Editor/Library/SessionLibrary.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The index is returned as int64 to match MountImage; nullopt means no element matched.
std::optional<std::int64_t> firstIndex(const std::vector<fs::path>& list, const fs::path& url) {
    auto it = std::find_if(list.begin(), list.end(), [&](const fs::path& p) { return samePath(p, url); });
    if (it == list.end()) return std::nullopt;
    return static_cast<std::int64_t>(it - list.begin());
}

// An empty function means the caller gave no mount, so only the selection index moves.
void mountImage(SessionLibrary& library, std::int64_t index, const MountImage& mount) {
    if (mount)
        mount(index);
    else
        library.setActiveIndex(index);
}

} // namespace

void SelectionCommands::select(SessionLibrary& library, std::int64_t index, const MountImage& mount) {
    if (index < 0 || index >= static_cast<std::int64_t>(library.images().size())) return;
    // The path is taken by value before the mount runs, so the writes below do not depend on what
    // the mount does to the library.
    const fs::path url = library.images()[static_cast<std::size_t>(index)];
    mountImage(library, index, mount);
    library.setMultiSelection(PathSet{url});
    library.setSelectionAnchor(url);
}

void SelectionCommands::select(SessionLibrary& library, const fs::path& url, const MountImage& mount) {
    if (auto index = firstIndex(library.images(), url)) select(library, *index, mount);
}

void SelectionCommands::commandClick(SessionLibrary& library, const fs::path& url, const MountImage& mount) {
    const auto index = firstIndex(library.images(), url);
    if (!index) return;
    PathSet selection = library.multiSelection();
    // An erase that removes nothing means the path was absent, so it is added; otherwise the erase
    // itself has toggled it off.
    if (!selection.erase(url)) selection.insert(url);
    library.setMultiSelection(std::move(selection));
    mountImage(library, *index, mount);
    library.setSelectionAnchor(url);
}

void SelectionCommands::shiftClick(SessionLibrary& library, const fs::path& url, const MountImage& mount) {
    const std::vector<fs::path> visible = library.visibleImages();
    const auto p = firstIndex(visible, url);
    if (!p) return;
    std::optional<fs::path> anchor = library.selectionAnchor();
    // Without an anchor the selected image serves, and if neither is visible the range is url
    // alone. With visible [a, b, c, d], anchor b and a click on d, the selection becomes {b, c,
    // d}.
    if (!anchor) anchor = library.selectedURL();
    std::int64_t a = *p;
    if (anchor) {
        if (auto position = firstIndex(visible, *anchor)) a = *position;
    }
    PathSet range;
    for (std::int64_t k = std::min(a, *p); k <= std::max(a, *p); ++k)
        range.insert(visible[static_cast<std::size_t>(k)]);
    library.setMultiSelection(std::move(range));
    // The mount takes url's index in the full images list, because visible positions differ from
    // it once a filter hides images; the anchor is not moved.
    if (auto index = firstIndex(library.images(), url)) mountImage(library, *index, mount);
}

void SelectionCommands::selectAllShown(SessionLibrary& library, const MountImage& mount) {
    const std::vector<fs::path> visible = library.visibleImages();
    if (visible.empty()) return;
    library.setMultiSelection(PathSet(visible.begin(), visible.end()));
    const auto selected = library.selectedURL();
    // The mount happens only when the selected image is absent or filtered out, so select-all
    // keeps the current image when it is shown.
    if (!selected || !firstIndex(visible, *selected)) {
        if (auto index = firstIndex(library.images(), visible.front())) mountImage(library, *index, mount);
    }
    // The selection is read again because the mount may have changed it.
    const auto now = library.selectedURL();
    library.setSelectionAnchor(now ? *now : visible.front());
}

void SelectionCommands::clearMultiSelection(SessionLibrary& library) {
    if (auto selected = library.selectedURL()) {
        library.setMultiSelection(PathSet{*selected});
        library.setSelectionAnchor(*selected);
    } else {
        // With no selected image the anchor is left as it was.
        library.setMultiSelection({});
    }
}

void SelectionCommands::step(SessionLibrary& library, std::int64_t delta, const MountImage& mount) {
    const std::vector<fs::path> visible = library.visibleImages();
    if (visible.empty()) return;
    const auto count = static_cast<std::int64_t>(visible.size());
    std::int64_t target = 0;
    const auto selected = library.selectedURL();
    const auto position = selected ? firstIndex(visible, *selected) : std::nullopt;
    if (position)
        target = *position + delta;
    else
        target = delta < 1 ? delta + count : delta - 1;
    // Clamping stops at the ends instead of wrapping: at position 3 of 5, +4 gives 7 and lands on
    // 4.
    target = std::clamp<std::int64_t>(target, 0, count - 1);
    // Selecting by path maps the visible position back to an index in images.
    select(library, visible[static_cast<std::size_t>(target)], mount);
}

void SelectionCommands::filterDidChange(SessionLibrary& library, const MountImage& mount) {
    const std::vector<fs::path> visible = library.visibleImages();
    PathSet kept;
    for (const auto& url : visible) {
        // Multi-selected images that the filter now hides are dropped from the selection.
        if (library.multiSelection().count(url)) kept.insert(url);
    }
    library.setMultiSelection(std::move(kept));
    const auto selected = library.selectedURL();
    // A selected image that is still visible keeps its mount; otherwise the first visible image is
    // selected, unless nothing is visible.
    if (selected && firstIndex(visible, *selected)) return;
    if (visible.empty()) return;
    select(library, visible.front(), mount);
}

void SelectionCommands::folderOpened(SessionLibrary& library, const MountImage& mount) {
    const std::vector<fs::path> visible = library.visibleImages();
    // When the filter hides every image, image 0 is still mounted, so a folder with images always
    // gets one mounted.
    if (!visible.empty())
        select(library, visible.front(), mount);
    else if (!library.images().empty())
        select(library, std::int64_t{0}, mount);
}

void SelectionCommands::fileListOpened(SessionLibrary& library, const std::optional<fs::path>& target,
                                       const MountImage& mount) {
    // A target that is not among the images selects nothing.
    if (target) select(library, *target, mount);
}

} // namespace vesk
