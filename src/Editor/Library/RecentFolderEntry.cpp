/*
 * Derives the open screen's two labels for a remembered folder from its last known path, ignoring
 * trailing slashes.
 */
#include "Editor/Library/RecentFolderEntry.h"

namespace vesk {

namespace {

// Path text without trailing slashes ("/" stays).
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

} // namespace

std::string RecentFolderEntry::displayName() const {
    const std::string_view path = trimmed(lastKnownPath);
    // For "/a/b/" the trimmed path is "/a/b", the last slash is at 2 and the name is "b"; for "/"
    // the component is empty, so "/" itself is shown.
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.empty() ? lastKnownPath : std::string(last);
}

std::string RecentFolderItem::pathLabel() const {
    const std::string_view path = trimmed(entry.lastKnownPath);
    const auto slash = path.rfind('/');
    std::string_view parent;
    // A slash at 0 means the parent is the root, so "/a" gives "/"; a bare "/" or a path with no
    // slash has no parent and falls back to the whole path.
    if (slash == 0)
        parent = path.size() > 1 ? std::string_view("/") : std::string_view();
    else if (slash != std::string_view::npos)
        parent = path.substr(0, slash);
    return parent.empty() ? entry.lastKnownPath : std::string(parent);
}

} // namespace vesk
