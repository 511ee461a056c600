#pragma once
// Whether a photo that a waiting claim declares is gone for good. A claim that has
// waited a year is removed only when every one of its photos is missing from an
// external volume that is mounted right now; a photo on a volume that is not mounted,
// behind a symbolic link, on the system's own disks, or anything in doubt keeps it.
//
// On Linux the mounted volumes are the mount points of /proc/self/mountinfo. A path's
// external root is the longest mount point that is a component prefix of it and lies
// under /media/, /run/media/ or /mnt/. Bind mounts share device numbers, so "still
// mounted" asks mountinfo again rather than comparing st_dev.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

enum class BacklogFileAvailability { available, missingOnMountedVolume, volumeUnavailable };

// The standardised paths of the volumes mounted when a maintenance pass starts.
using MountedVolumePaths = std::set<std::string, std::less<>>;
using FileAvailabilityFunction = std::function<BacklogFileAvailability(const fs::path&)>;
using PathProbe = std::function<bool(const std::string&)>;

// Absolute, no NUL, no empty, "." or ".." component, no trailing "/", already standard.
bool isRetentionSafeDeclaredPath(std::string_view path);

// The pure rule, on facts gathered elsewhere.
BacklogFileAvailability classifyFileAvailability(std::string_view path, bool fileExists,
                                                 const MountedVolumePaths& mountedVolumePaths,
                                                 bool hasSymlinkOrUnknownExistingPrefix,
                                                 const PathProbe& isMountRootStillAvailable = {});

// The external root of a standardised path among the mount points; empty for none.
std::string externalMountRoot(std::string_view path, const MountedVolumePaths& mountedVolumePaths);

// The mount points listed by mountinfo text (its fifth field, octal escapes decoded).
MountedVolumePaths mountPointsFromMountinfo(std::string_view text);
// The mount points of /proc/self/mountinfo now; empty when it cannot be read.
MountedVolumePaths currentMountPoints();

// lstat of each prefix of the standardised path from "/": true at a link or an error
// other than ENOENT/ENOTDIR, false once a component does not exist or all are plain.
bool pathHasSymlinkOrUnknownExistingPrefix(std::string_view path);
// A real directory (not a link) that a fresh read of mountinfo lists as a mount point.
bool mountRootIsStillMounted(std::string_view path);

// The file-system facts behind the live rule; tests replace them.
struct FileAvailabilityProbes {
    PathProbe fileExists;                        // follows links
    PathProbe hasSymlinkOrUnknownExistingPrefix; // asked only for a missing file
    PathProbe isMountRootStillMounted;
};
FileAvailabilityProbes liveFileAvailabilityProbes();

// The live classification of one file URL with a given snapshot.
BacklogFileAvailability classifyFileAvailability(const fs::path& url, const MountedVolumePaths& mountedVolumePaths,
                                                 const FileAvailabilityProbes& probes = liveFileAvailabilityProbes());

// The function one maintenance pass uses: the snapshot is taken now, once.
FileAvailabilityFunction productionFileAvailabilitySnapshot();
// The same over a given snapshot and probes.
FileAvailabilityFunction fileAvailabilitySnapshot(MountedVolumePaths mountedVolumePaths,
                                                  FileAvailabilityProbes probes = liveFileAvailabilityProbes());

} // namespace vesk::StudioHandoff
