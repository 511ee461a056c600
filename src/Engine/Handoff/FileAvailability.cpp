/*
 * Classifies a declared photo path as available, missing from an external volume that is still
 * mounted, or on a volume that cannot be judged, and gathers the facts that rule needs. The path
 * overload standardizes the path and asks the probes in turn: stat for existence, an lstat walk
 * for links or unreadable prefixes, and a fresh mountinfo read for the root. It then hands the
 * answers to the pure overload. Mount points come from the fifth field of /proc/self/mountinfo,
 * and fileAvailabilitySnapshot captures one such set with the probes, so a whole pass judges every
 * file against the same list.
 */
#include "Engine/Handoff/FileAvailability.h"

#include <cerrno>
#include <sys/stat.h>

#include "Engine/Handoff/HandoffFormats.h"
#include "Platform/Foundation/Files.h"

namespace vesk::StudioHandoff {

namespace {

// A mount point counts as external only when it is strictly longer than one of these parents. So
// "/media/usb" qualifies, but "/media/" and "/mnt/" themselves never do, and the trailing slash
// keeps "/mntdata" out.
constexpr std::string_view kExternalParents[] = {"/media/", "/run/media/", "/mnt/"};
// A cap of 16 MiB (16 << 20 bytes) on the mountinfo read. When the capped read yields nothing,
// currentMountPoints returns an empty set and no root is external.
constexpr std::uint64_t kMaximumMountinfoBytes = 16u << 20;

// Matches whole components only: "/media/usb" is a prefix of "/media/usb" and of
// "/media/usb/a.jpg", but not of "/media/usb2/a.jpg". The root prefix "/" matches any absolute
// path.
bool hasComponentPrefix(std::string_view path, std::string_view prefix) {
    if (prefix == "/") return !path.empty() && path.front() == '/';
    return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

bool liesUnderExternalParent(std::string_view mountPoint) {
    for (std::string_view parent : kExternalParents) {
        if (mountPoint.size() > parent.size() && mountPoint.substr(0, parent.size()) == parent) return true;
    }
    return false;
}

// mountinfo writes space, tab, newline and backslash as \ and three octal digits.
std::string decodedMountPoint(std::string_view field) {
    // A backslash becomes one byte only when three octal digits follow it; for example "\040"
    // gives 0*64 + 4*8 + 0 = 32, a space. The first digit is limited to 0-3 so the value stays
    // within 255, and any other backslash is copied as it is.
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
                digits[2] >= '0' && digits[2] <= '7') {
                out.push_back(char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

} // namespace

// Walks the pieces between slashes. The first piece is the empty text before the leading slash,
// and every later piece that is empty, "." or ".." fails. So "/media/usb/a.jpg" passes, while
// "/media//a.jpg", "/media/usb/" and "/" fail on an empty piece.
bool isRetentionSafeDeclaredPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (pieces > 0 && (piece.empty() || piece == "." || piece == "..")) return false;
        ++pieces;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (pieces < 2) return false;
    // The path must equal its standardized form, so anything standardizedPath would rewrite is
    // refused.
    return standardizedPath(path) == path;
}

// Keeps the longest qualifying mount point: with "/media/usb" and "/media/usb/inner" both mounted,
// "/media/usb/inner/a.jpg" yields "/media/usb/inner". The result is empty when nothing qualifies,
// which includes every path that lies only under "/".
std::string externalMountRoot(std::string_view path, const MountedVolumePaths& mountedVolumePaths) {
    std::string best;
    for (const std::string& mountPoint : mountedVolumePaths) {
        if (mountPoint.size() > best.size() && liesUnderExternalParent(mountPoint) &&
            hasComponentPrefix(path, mountPoint))
            best = mountPoint;
    }
    return best;
}

// The checks run in a fixed order. An existing file is available. After that, every doubt gives
// volumeUnavailable: a link or unknown prefix, a relative path, no external root, or a root no
// longer mounted. Only a missing file under an intact external root is missingOnMountedVolume.
BacklogFileAvailability classifyFileAvailability(std::string_view path, bool fileExists,
                                                 const MountedVolumePaths& mountedVolumePaths,
                                                 bool hasSymlinkOrUnknownExistingPrefix,
                                                 const PathProbe& isMountRootStillAvailable) {
    if (fileExists) return BacklogFileAvailability::available;
    if (hasSymlinkOrUnknownExistingPrefix) return BacklogFileAvailability::volumeUnavailable;
    if (path.empty() || path.front() != '/') return BacklogFileAvailability::volumeUnavailable;
    const std::string standard = standardizedPath(path);
    const std::string root = externalMountRoot(standard, mountedVolumePaths);
    if (root.empty()) return BacklogFileAvailability::volumeUnavailable;
    // Without a probe the root is taken as intact, so the answer rests on the snapshot alone.
    const bool intact = isMountRootStillAvailable ? isMountRootStillAvailable(root) : true;
    return intact ? BacklogFileAvailability::missingOnMountedVolume : BacklogFileAvailability::volumeUnavailable;
}

// Takes the fifth space-separated field of each line; runs of spaces are skipped. A line with
// fewer than five fields is dropped, and so is a mount point that does not decode to an absolute
// path. Escaped spaces ("\040") stay inside their field because splitting happens before decoding,
// and the set drops duplicates.
MountedVolumePaths mountPointsFromMountinfo(std::string_view text) {
    MountedVolumePaths points;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // A final line without a newline ends the loop here, since lineEnd was set to the text's
        // size.
        lineStart = lineEnd + 1;
        // id parent major:minor root mount-point ...
        std::size_t fieldStart = 0;
        std::string_view field;
        bool found = true;
        for (int index = 0; index <= 4; ++index) {
            while (fieldStart < line.size() && line[fieldStart] == ' ') ++fieldStart;
            if (fieldStart >= line.size()) {
                found = false;
                break;
            }
            std::size_t fieldEnd = line.find(' ', fieldStart);
            if (fieldEnd == std::string_view::npos) fieldEnd = line.size();
            field = line.substr(fieldStart, fieldEnd - fieldStart);
            fieldStart = fieldEnd;
        }
        if (!found) continue;
        std::string point = decodedMountPoint(field);
        if (point.empty() || point.front() != '/') continue;
        points.insert(standardizedPath(point));
    }
    return points;
}

MountedVolumePaths currentMountPoints() {
    auto bytes = files::readRegularFileCapped("/proc/self/mountinfo", kMaximumMountinfoBytes);
    if (!bytes) return {};
    return mountPointsFromMountinfo(*bytes);
}

// Calls lstat on each prefix in turn, the full path included: for "/media/usb/a.jpg" it checks
// "/media", then "/media/usb", then "/media/usb/a.jpg". A missing component (ENOENT or ENOTDIR)
// ends the walk with false, because every entry before it was plain. A link, or any other error
// such as EACCES, gives true.
bool pathHasSymlinkOrUnknownExistingPrefix(std::string_view path) {
    // A path that cannot be probed counts as doubt.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return true;
    const std::string standard = standardizedPath(path);
    std::string prefix;
    std::size_t start = 1;
    while (start <= standard.size()) {
        std::size_t slash = standard.find('/', start);
        if (slash == std::string::npos) slash = standard.size();
        // After standardization an empty component appears only for "/" itself, whose walk checks
        // nothing.
        if (slash == start) break; // "/" itself
        prefix = standard.substr(0, slash);
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return false;
            return true;
        }
        if (S_ISLNK(st.st_mode)) return true;
        start = slash + 1;
    }
    return false;
}

// Uses lstat rather than stat, so a link at the root does not pass. Mountinfo is read again on
// every call, and an unreadable table gives false.
bool mountRootIsStillMounted(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    const std::string root = standardizedPath(path);
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return currentMountPoints().count(root) > 0;
}

FileAvailabilityProbes liveFileAvailabilityProbes() {
    return {
        [](const std::string& path) {
            struct stat st {};
            // The NUL test comes first because c_str() would cut the path at the NUL and stat a
            // different name.
            return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
        },
        [](const std::string& path) { return pathHasSymlinkOrUnknownExistingPrefix(path); },
        [](const std::string& path) { return mountRootIsStillMounted(path); },
    };
}

// A missing fileExists probe counts as absent and a missing prefix probe counts as doubt, so an
// empty probe set yields volumeUnavailable for every path. The prefix probe is asked only when the
// file does not exist.
BacklogFileAvailability classifyFileAvailability(const fs::path& url, const MountedVolumePaths& mountedVolumePaths,
                                                 const FileAvailabilityProbes& probes) {
    const std::string& raw = url.native();
    if (raw.empty() || raw.front() != '/') return BacklogFileAvailability::volumeUnavailable;
    const std::string path = standardizedPath(raw);
    const bool exists = probes.fileExists ? probes.fileExists(path) : false;
    const bool unknownPrefix =
        !exists && (probes.hasSymlinkOrUnknownExistingPrefix ? probes.hasSymlinkOrUnknownExistingPrefix(path) : true);
    return classifyFileAvailability(path, exists, mountedVolumePaths, unknownPrefix, probes.isMountRootStillMounted);
}

FileAvailabilityFunction fileAvailabilitySnapshot(MountedVolumePaths mountedVolumePaths,
                                                  FileAvailabilityProbes probes) {
    // The mount set and the probes are moved into the closure once, and every call classifies
    // against that same set.
    return [mounted = std::move(mountedVolumePaths), probes = std::move(probes)](const fs::path& url) {
        return classifyFileAvailability(url, mounted, probes);
    };
}

FileAvailabilityFunction productionFileAvailabilitySnapshot() { return fileAvailabilitySnapshot(currentMountPoints()); }

} // namespace vesk::StudioHandoff
