/*
 * Computes where the hand-off file and inbox live, and opens one private folder as a shared
 * descriptor. openPrivateDirectory resolves everything above the last one or two path components
 * once, using realpath. It then walks those components with mkdirat and openat without following
 * links. It checks that the final folder belongs to the effective user and sets its mode to 0700.
 * Last, it confirms that the folder's name still leads to the same device and inode before handing
 * the descriptor out in a DirectoryHandle.
 */
#include "Engine/Handoff/HandoffPlaces.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"

namespace vesk::StudioHandoff {

fs::path handoffURL() { return paths::applicationSupportDirectory() / kSingleFileRequestName; }

fs::path inboxURL(const fs::path& handoff) { return handoff.parent_path() / kInboxFolderName; }

bool ownershipMatches(std::uint32_t owner, std::uint32_t effectiveUserID) { return owner == effectiveUserID; }

bool backlogArtifactSafetyMatches(std::uint16_t mode, std::uint32_t owner, std::uint32_t effectiveUserID) {
    return S_ISREG(mode) && ownershipMatches(owner, effectiveUserID);
}

namespace {

// The folder without a trailing separator.
fs::path withoutTrailingSeparator(fs::path url) {
    url = url.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, so "/d/Vesk/" becomes
    // "/d/Vesk" here; the root stays as it is.
    if (!url.has_filename() && url.has_parent_path() && url != url.root_path()) url = url.parent_path();
    return url;
}

bool isPlainComponent(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

} // namespace

std::optional<DirectoryHandle> openPrivateDirectory(const fs::path& url, ClaimLocation location,
                                                    std::string_view orderPrefix) {
    // The data home is whatever lies above "Vesk": one level above the support folder,
    // two above the inbox. It is resolved once, links and all; nothing below it may be
    // a link.
    fs::path base = withoutTrailingSeparator(url);
    std::vector<std::string> below;
    // The inbox peels two components and the support folder one: "/d/Vesk/handoff-inbox" gives
    // below ["Vesk", "handoff-inbox"] and base "/d".
    for (int level = 0; level < (location == ClaimLocation::inbox ? 2 : 1); ++level) {
        std::string name = base.filename().string();
        // An empty, "." or ".." component (a root url, for instance) names no child that mkdirat
        // or openat could create, so the url is refused.
        if (!isPlainComponent(name)) return std::nullopt;
        below.insert(below.begin(), std::move(name));
        base = base.parent_path();
    }
    // A relative single-component url leaves no parent, so "." stands for the working directory.
    if (base.empty()) base = ".";
    if (!files::createDirectories(base, 0700)) return std::nullopt;
    char* resolved = ::realpath(base.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    OwnedDescriptor parent(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::free(resolved);
    if (!parent.valid()) return std::nullopt;

    OwnedDescriptor folder;
    for (std::size_t i = 0; i < below.size(); ++i) {
        const char* name = below[i].c_str();
        if (::mkdirat(parent.get(), name, 0700) != 0 && errno != EEXIST) return std::nullopt;
        folder.reset(::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) return std::nullopt;
        // The folder becomes the parent only between components, so after the loop parent still
        // holds the last name for the check by name below.
        if (i + 1 < below.size()) parent = std::move(folder);
    }

    const uid_t euid = ::geteuid();
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) || !ownershipMatches(opened.st_uid, euid))
        return std::nullopt;
    if (!setModeWhenDifferent(folder.get(), opened.st_mode, 0700)) return std::nullopt;
    // The name must still lead to the folder that was opened.
    struct stat named {};
    if (::fstatat(parent.get(), below.back().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return std::nullopt;

    DirectoryHandle handle;
    handle.url = url;
    handle.owner = std::make_shared<const OwnedDescriptor>(folder.release());
    handle.location = location;
    handle.orderPrefix = std::string(orderPrefix);
    return handle;
}

} // namespace vesk::StudioHandoff
