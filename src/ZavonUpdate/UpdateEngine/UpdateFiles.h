#pragma once
// Where downloads wait and where verified ones go. A download streams into a new file
// of its own in $XDG_CACHE_HOME/Vesk/updates (folder 0700, file 0600, never through a
// link, never an existing file); only a verified file leaves it, into the user's
// download folder, without replacing anything there and without execute permission.
// The folder holds nothing but downloads in progress: what a killed download left
// behind is removed once it has not changed for an hour.

#include <chrono>
#include <filesystem>
#include <string>

#include <QUrl>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::UpdateFiles {

namespace fs = std::filesystem;

// $XDG_CACHE_HOME/Vesk/updates (default ~/.cache/Vesk/updates).
fs::path cacheFolder();
// The user's download folder when it exists, else the home folder.
fs::path downloadFolder();

// Creates `folder` (0700) when missing; refuses a link or anything but a folder.
Expected<void, Error> ensurePrivateFolder(const fs::path& folder);

struct CreatedFile {
    int fd = -1;
    fs::path path;
};
// A new file in `folder` (O_EXCL | O_NOFOLLOW, 0600) with a name of its own,
// "download-<uuid>.part".
Expected<CreatedFile, Error> createDownloadFile(const fs::path& folder);

// A download that is still running writes to its file at least every minute (a
// transfer without progress ends after that), so one untouched for longer is left over.
inline constexpr std::chrono::hours kStalePartialDownloadAge{1};
// Removes the "download-*.part" regular files of ours in `folder` last modified more than
// `kStalePartialDownloadAge` before `now`. Links (even named like a download) and every
// other file stay; a folder that is missing or is a link is left alone.
void removeStalePartialDownloads(const fs::path& folder,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The enclosure's last path segment reduced to [A-Za-z0-9._-] (leading dots dropped),
// else "Vesk-<version>".
std::string deliveredFileName(const QUrl& enclosure, const std::string& version);

// Moves `file` into `folder` as `name` (or "stem-2.ext" and so on when taken), never
// replacing anything: renameat2(RENAME_NOREPLACE), a copy across file systems. The
// kept file has mode 0644. Answers its path.
Expected<fs::path, Error> deliver(const fs::path& file, const fs::path& folder, const std::string& name);

} // namespace vesk::UpdateFiles
