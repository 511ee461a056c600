/*
 * Handles the files of the update download on local disk. The partial download is created in a
 * private 0700 cache folder under a random name that the stale sweep can later recognise. Once
 * verified, it is delivered to the user's folder under a name built from its enclosure URL.
 * Delivery never overwrites: it tries numbered names, and across file systems it falls back to a
 * copy that removes the source only on success.
 */
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <QStandardPaths>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::UpdateFiles {

namespace {

Error fileError(ErrorCode code, const std::string& what, const fs::path& path, int err) {
    // The message reads "what path: reason", and errno is kept beside it so callers can branch on
    // it.
    return Error{code, err, what + " " + path.string() + ": " + std::strerror(err)};
}

bool isFolder(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr std::string_view kPartialPrefix = "download-";
constexpr std::string_view kPartialSuffix = ".part";

bool isPartialDownloadName(std::string_view name) {
    // Something must lie between prefix and suffix: "download-.part" does not match.
    return name.size() > kPartialPrefix.size() + kPartialSuffix.size() && name.starts_with(kPartialPrefix) &&
           name.ends_with(kPartialSuffix);
}

std::string candidateName(const std::string& name, int attempt) {
    if (attempt == 1) return name;
    std::size_t dot = name.find('.');
    // Appended rather than "-" + …: gcc 12 warns falsely about the overlap of that insert.
    std::string suffix = "-";
    suffix += std::to_string(attempt);
    // The number goes before the first dot: "notes.tar.xz" becomes "notes-2.tar.xz" on attempt 2,
    // and "update" becomes "update-3" on attempt 3.
    return dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

// Copies across file systems into a new file; nothing is left of a failed copy.
Expected<void, Error> copyNoReplace(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return unexpected(fileError(ErrorCode::fileReadFailed, "cannot open", from, errno));
    // O_EXCL never opens an existing file; EEXIST becomes fileExists so deliver moves on to the
    // next name.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return unexpected(fileError(err == EEXIST ? ErrorCode::fileExists : ErrorCode::fileWriteFailed, "cannot create", to, err));
    }
    char buffer[1 << 16];
    int err = 0;
    while (true) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // Reads and writes interrupted by a signal are retried rather than treated as
            // failures.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // write may take fewer bytes than given, so the loop runs until the whole chunk is
        // written.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            done += w;
        }
        if (err) break;
    }
    // The mode is set explicitly because the umask may have narrowed the 0644 given to open.
    if (!err && ::fchmod(out, 0644) != 0) err = errno;
    // The copy is flushed to disk before the source is unlinked.
    if (!err && ::fsync(out) != 0) err = errno;
    ::close(in);
    if (::close(out) != 0 && !err) err = errno;
    if (err) {
        ::unlink(to.c_str());
        return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot copy to", to, err));
    }
    ::unlink(from.c_str());
    return {};
}

} // namespace

fs::path cacheFolder() { return paths::cacheDirectory() / "updates"; }

fs::path downloadFolder() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // An empty location, or one that is not a folder, falls back to the home folder.
    if (!location.isEmpty() && isFolder(location.toStdString())) return location.toStdString();
    return paths::homeDirectory();
}

Expected<void, Error> ensurePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    // Errors here are ignored; a parent that could not be made shows up as a failing mkdir.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot create", folder, errno));
    struct stat st {};
    // lstat, not stat, so a link standing at the folder's path is refused as not a folder.
    if (::lstat(folder.c_str(), &st) != 0) return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot read", folder, errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(Error{ErrorCode::fileNotRegular, 0, "not a folder: " + folder.string()});
    // A folder owned by another user is refused, even when it is writable.
    if (st.st_uid != ::geteuid()) return unexpected(Error{ErrorCode::fileWriteFailed, 0, "not ours: " + folder.string()});
    // Any mode other than exactly 0700 is narrowed to it.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot restrict", folder, errno));
    return {};
}

Expected<CreatedFile, Error> createDownloadFile(const fs::path& folder) {
    if (auto ready = ensurePrivateFolder(folder); !ready) return unexpected(ready.error());
    // The UUID name fits isPartialDownloadName, so an abandoned file is found by the stale sweep.
    fs::path path = folder / (std::string(kPartialPrefix) + makeUuidString() + std::string(kPartialSuffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot create", path, errno));
    // The caller owns the descriptor and must close it.
    return CreatedFile{fd, path};
}

void removeStalePartialDownloads(const fs::path& folder, std::chrono::system_clock::time_point now) {
    // Only the caller's own regular files with partial-download names are touched, and the folder
    // itself may not be a link.
    files::removeOwnRegularFiles(folder, files::FolderLink::refuse, isPartialDownloadName, [now](const struct stat& st) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Age comes from the modification time, so a download still being written keeps renewing
        // itself.
        return now - modified > kStalePartialDownloadAge;
    });
}

std::string deliveredFileName(const QUrl& enclosure, const std::string& version) {
    // The last path segment, percent-decoded: ".../Vesk%201.4.tar.xz" gives "Vesk 1.4.tar.xz",
    // which the filter below turns into "Vesk1.4.tar.xz".
    std::string segment = enclosure.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1).toStdString();
    std::string kept;
    for (char c : segment) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
            kept += c;
    }
    // Leading dots are stripped, so neither ".." nor a hidden name survives; "..." leaves nothing
    // and uses the fallback.
    kept.erase(0, kept.find_first_not_of('.') == std::string::npos ? kept.size() : kept.find_first_not_of('.'));
    if (!kept.empty()) return kept;
    // Used when nothing is left, as for a path ending in "/": version "1.4.0" gives "Vesk-1.4.0".
    std::string fallback = "Vesk-";
    for (char c : version) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') fallback += c;
    }
    return fallback;
}

Expected<fs::path, Error> deliver(const fs::path& file, const fs::path& folder, const std::string& name) {
    // The partial file was created 0600; delivered files become readable by others.
    if (::chmod(file.c_str(), 0644) != 0) return unexpected(fileError(ErrorCode::fileWriteFailed, "cannot set mode of", file, errno));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        fs::path target = folder / candidateName(name, attempt);
        auto moved = files::renameNoReplace(file, target);
        if (moved) return target;
        if (moved.error().code == ErrorCode::fileExists) continue;
        // Only a cross-device error falls back to copying; every other error ends delivery.
        if (moved.error().sysErrno != EXDEV) return unexpected(moved.error());
        // Another file system: copied, again never over a file.
        auto copied = copyNoReplace(file, target);
        if (copied) return target;
        if (copied.error().code == ErrorCode::fileExists) continue;
        return unexpected(copied.error());
    }
    // Reached only when all 100 names were taken.
    return unexpected(Error{ErrorCode::fileExists, EEXIST, "no free name in " + folder.string()});
}

} // namespace vesk::UpdateFiles
