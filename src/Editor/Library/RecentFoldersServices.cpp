/*
 * Builds the live system services used on Linux. A bookmark is the folder's normalised absolute
 * path text, resolving one checks that text and returns it, access calls do nothing, and
 * reachability and canonical paths come from stat and std::filesystem.
 */
#include "Editor/Library/RecentFoldersServices.h"

#include <sys/stat.h>
#include <system_error>

namespace vesk {

namespace fs = std::filesystem;

namespace {

std::string withoutTrailingSlash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

} // namespace

RecentFoldersServices RecentFoldersServices::live() {
    RecentFoldersServices s;
    s.now = [] { return std::chrono::system_clock::now(); };
    s.createBookmark = [](const fs::path& folder) -> std::optional<std::string> {
        std::error_code ec;
        const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
        if (ec || absolute.empty()) return std::nullopt;
        // Example: "/a/./b/" becomes "/a/b"; a relative folder is made absolute against the
        // current directory first.
        return withoutTrailingSlash(absolute.lexically_normal().native());
    };
    s.resolveBookmark = [](const std::string& bytes) -> std::optional<ResolvedBookmark> {
        // Only absolute text without NUL bytes resolves, and the result is never marked stale.
        if (bytes.empty() || bytes.front() != '/' || bytes.find('\0') != std::string::npos) return std::nullopt;
        return ResolvedBookmark{fs::path(bytes), false};
    };
    s.startAccess = [](const fs::path&) { return true; };
    s.stopAccess = [](const fs::path&) {};
    s.isReachableDirectory = [](const fs::path& folder) {
        struct stat st {};
        // stat follows symbolic links, so a link to a directory counts as a reachable directory.
        return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    s.canonicalPath = [](const fs::path& location) -> std::string {
        if (location.empty()) return {};
        std::error_code ec;
        // Links resolved in the part that exists; the rest standardised lexically.
        fs::path resolved = fs::weakly_canonical(location, ec);
        if (ec) resolved = (location.is_absolute() ? location : fs::absolute(location, ec)).lexically_normal();
        if (ec) return {};
        // The root stays "/", because the trim always keeps one character.
        return withoutTrailingSlash(resolved.native());
    };
    return s;
}

} // namespace vesk
