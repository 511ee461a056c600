/*
 * Walks a folder tree for files whose extensions are in the supported set, and describes that set.
 * rawFiles keeps a stack of folder paths. It opens each folder with open and fdopendir, and asks
 * one MountGuard, shared across the whole walk, whether that folder's device may be entered. It
 * then pushes sub-folders onto the stack or collects matching files, leaving out hidden entries
 * and the skipped folder names. The collected paths are sorted in natural order at the end. The
 * extension sets are built once, on first use.
 */
#include "Engine/Library/Scanner.h"
#include "Platform/Foundation/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

#include <fmt/format.h>

#include "Engine/Library/NaturalOrder.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

constexpr unsigned long kConfigFsMagic = 0x62656570; // not in every linux/magic.h
constexpr unsigned long kFuseCtlMagic = 0x65735543;
constexpr unsigned long kMqueueMagic = 0x19800202;

// Only ASCII letters change; bytes of UTF-8 sequences pass through untouched.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string asciiLowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// The extension of a file name as a path-extension rule reads it: the
// text after the last dot, unless that dot starts the name.
std::string_view extensionOfName(std::string_view name) {
    // Examples: "IMG.CR2" gives "CR2", ".hidden" gives nothing, "archive.tar.gz" gives "gz", and
    // "name." gives an empty view.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool isSupportedName(std::string_view name) {
    const std::string_view ext = extensionOfName(name);
    // Extensions longer than eight bytes are refused outright, which keeps the lowered copy within
    // the fixed buffer below.
    if (ext.empty() || ext.size() > 8) return false;
    char lowered[8];
    for (std::size_t k = 0; k < ext.size(); ++k) lowered[k] = asciiLower(ext[k]);
    return Scanner::supportedExtensions().contains(std::string_view(lowered, ext.size()));
}

bool isSkippedDirectoryName(std::string_view name) {
    // The length test avoids lowering most names. A name of any other length added to
    // kSkippedDirectories would never match unless this test changes too.
    if (name.size() != 7 && name.size() != 6) return false; // "selects", "rejects", "edited"
    const std::string lowered = asciiLowered(name);
    return std::find(extensions::kSkippedDirectories.begin(), extensions::kSkippedDirectories.end(), lowered) !=
           extensions::kSkippedDirectories.end();
}

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    // A separator is added unless the folder already ends in one, so the root "/" joins to
    // "/name", not "//name".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The folder as the walk writes it: trailing slashes removed, "/" kept.
std::string folderText(const fs::path& folder) {
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Decides, once per device, whether folders on it are entered: kernel file systems
// (proc, sysfs, the device tmpfs under /dev, ...) are not.
class MountGuard {
public:
    MountGuard() {
        struct stat dev {};
        // If /dev cannot be examined or is not tmpfs, no device is singled out, and only the file
        // system type test in mayEnter applies.
        if (::stat("/dev", &dev) == 0) {
            struct statfs fsInfo {};
            // /dev is devtmpfs (reported as tmpfs) on ordinary systems; its device id
            // marks the device tree. Other tmpfs mounts (/tmp, /dev/shm) stay allowed.
            if (::statfs("/dev", &fsInfo) == 0 && static_cast<unsigned long>(fsInfo.f_type) == TMPFS_MAGIC) {
                deviceTree_ = dev.st_dev;
                haveDeviceTree_ = true;
            }
        }
    }

    // Called once per opened folder. It answers false for the /dev device and for virtual file
    // system types, and caches the answer per device id, so each device costs one fstatfs.
    bool mayEnter(int fd) {
        struct stat st {};
        // When fstat fails, the folder is entered rather than dropped; listing it then decides
        // what is found.
        if (::fstat(fd, &st) != 0) return true;
        if (haveDeviceTree_ && st.st_dev == deviceTree_) return false;
        auto known = decided_.find(st.st_dev);
        if (known != decided_.end()) return known->second;
        struct statfs fsInfo {};
        // A failing fstatfs also counts as allowed.
        const bool allowed = ::fstatfs(fd, &fsInfo) != 0 || !Scanner::isVirtualFileSystemType(fsInfo.f_type);
        decided_.emplace(st.st_dev, allowed);
        return allowed;
    }

private:
    dev_t deviceTree_{};
    bool haveDeviceTree_ = false;
    std::unordered_map<dev_t, bool> decided_;
};

} // namespace

// Folder names pass through escapedText before they appear in the message; an errno of 0 falls
// back to a fixed phrase instead of strerrordesc_np.
std::string ScanError::description() const {
    switch (kind) {
    case Kind::notADirectory:
        return "Scanner: not a readable directory: " + escapedText(folder.string());
    case Kind::unreadableDirectory:
        return fmt::format("Scanner: not a readable directory: {} ({})", escapedText(folder.string()),
                           sysErrno ? ::strerrordesc_np(sysErrno) : "listing failed");
    case Kind::cancelled:
        return "Scanner: scan cancelled: " + escapedText(folder.string());
    }
    // Reached only for a kind value outside the listed enumerators.
    return "Scanner: scan failed";
}

// Each set is a function-local static, built from its ordered table on the first call and shared
// afterwards; the language makes that first construction thread-safe.
const ExtensionSet& Scanner::rawExtensions() {
    static const ExtensionSet set(extensions::kRawOrdered);
    return set;
}

const ExtensionSet& Scanner::nonRawExtensions() {
    static const ExtensionSet set(extensions::kNonRawOrdered);
    return set;
}

const ExtensionSet& Scanner::supportedExtensions() {
    static const ExtensionSet set(extensions::kSupportedOrdered);
    return set;
}

std::string Scanner::lowerCasedExtension(const fs::path& path) {
    // Trailing slashes are dropped first, so "/x/photo.NEF/" still yields "nef"; the name is the
    // text after the last remaining slash.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return asciiLowered(extensionOfName(name));
}

bool Scanner::isVirtualFileSystemType(long fsType) {
    // Masking to the low 32 bits lets a sign-extended f_type still match the unsigned constants.
    switch (static_cast<unsigned long>(fsType) & 0xFFFFFFFFul) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case HUGETLBFS_MAGIC:
    case kConfigFsMagic:
    case kFuseCtlMagic:
    case kMqueueMagic:
        return true;
    default:
        return false;
    }
}

Expected<std::vector<fs::path>, ScanError> Scanner::rawFiles(const fs::path& folder, std::stop_token stop) {
    struct stat rootInfo {};
    // An empty path, a failed stat or a non-directory is reported as notADirectory with errno 0.
    // stat follows links, so a root that links to a folder passes.
    if (folder.empty() || ::stat(folder.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
        return unexpected(ScanError{ScanError::Kind::notADirectory, folder, 0});
    }

    MountGuard mounts;
    std::vector<std::string> found;
    // The walk is depth first; visiting order does not affect the result, because the paths are
    // sorted at the end.
    std::vector<std::string> stack{folderText(folder)};
    bool isRoot = true;

    while (!stack.empty()) {
        // Cancellation is checked once per folder, before it is opened, and a cancelled walk
        // returns no partial list.
        if (stop.stop_requested()) return unexpected(ScanError{ScanError::Kind::cancelled, folder, 0});
        const std::string current = std::move(stack.back());
        stack.pop_back();
        // Only the first folder popped is the root. Failures there are errors; failures below it
        // skip that folder.
        const bool root = isRoot;
        isRoot = false;

        // Sub-folders were seen as real folders in the listing; O_NOFOLLOW keeps a
        // folder swapped for a link meanwhile from being entered. The root may be a link.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (root ? 0 : O_NOFOLLOW);
        const int fd = ::open(current.c_str(), flags);
        if (fd < 0) {
            if (root) return unexpected(ScanError{ScanError::Kind::unreadableDirectory, folder, errno});
            continue;
        }
        // A refused folder is closed by hand here, because no DIR owns the descriptor yet.
        if (!mounts.mayEnter(fd)) {
            ::close(fd);
            continue;
        }
        // From here the DIR owns fd, and closedir releases it on every way out of this iteration,
        // including the early returns.
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
        if (!dir.get()) {
            const int err = errno;
            ::close(fd);
            if (root) return unexpected(ScanError{ScanError::Kind::unreadableDirectory, folder, err});
            continue;
        }

        for (;;) {
            // readdir returns null both at the end of the listing and on failure; errno, cleared
            // first, tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0 && root) {
                    return unexpected(ScanError{ScanError::Kind::unreadableDirectory, folder, errno});
                }
                break; // a sub-folder that fails part-way keeps what it listed
            }
            const std::string_view name(entry->d_name);
            if (name.empty() || name.front() == '.') continue; // also "." and ".."

            unsigned char type = entry->d_type;
            // Some file systems give no type in the listing, so it is read without following
            // links. Anything that is neither a folder nor a link counts as regular. If that read
            // fails, the entry stays DT_UNKNOWN and is judged as a file by its name.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
            }
            if (type == DT_DIR) {
                // Skipped names match regardless of ASCII case. Pushed paths extend the current
                // folder's text, so the results keep the root as it was given.
                if (!isSkippedDirectoryName(name)) stack.push_back(joinPath(current, name));
                continue;
            }
            // The extension test comes before the link check, so unsupported links cost no extra
            // stat.
            if (!isSupportedName(name)) continue;
            if (type == DT_LNK) {
                // A link to a folder is skipped; a link to anything else (or to
                // nothing) is judged by its own name.
                struct stat target {};
                // Without AT_SYMLINK_NOFOLLOW the link is followed. A failure, such as a dangling
                // link, keeps the entry.
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;
            }
            found.push_back(joinPath(current, name));
        }
    }

    // naturalLess is a strict total order, so for example "img2.nef" sorts before "img10.nef", and
    // only identical paths compare equal.
    std::stable_sort(found.begin(), found.end(),
                     [](const std::string& x, const std::string& y) { return naturalLess(x, y); });
    std::vector<fs::path> result;
    result.reserve(found.size());
    for (auto& p : found) result.emplace_back(std::move(p));
    return result;
}

std::string Scanner::supportedFormatsSummary(int headline) {
    return supportedFormatsSummary(std::span<const std::string_view>(extensions::kSupportedOrdered), headline);
}

std::string Scanner::supportedFormatsSummary(std::span<const std::string_view> formats, int headline) {
    constexpr std::string_view comment = "Supported RAW formats summary";
    // A negative headline counts as 0. Example: 10 formats with headline 3 list the first three
    // and leave 7 remaining.
    const std::size_t taken = std::min<std::size_t>(formats.size(), static_cast<std::size_t>(std::max(headline, 0)));
    std::string joined;
    for (std::size_t k = 0; k < taken; ++k) {
        if (k) joined += ", ";
        // Only ASCII letters are upper-cased, so "cr2" becomes "CR2".
        for (char c : formats[k]) joined += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    const auto remaining = static_cast<long long>(formats.size() - taken);
    // When every format fits, the list stands alone with no "more" phrase; an empty list gives an
    // empty string.
    if (remaining == 0) return joined;
    // With nothing listed, for instance when headline is 0, only the count of the rest is given.
    if (joined.empty()) {
        if (remaining == 1) return L10n::tr("and 1 more", comment);
        return L10n::trf("and %lld more", {remaining}, comment);
    }
    // The singular case has its own phrase, so translations can word it separately from the
    // plural.
    if (remaining == 1) return L10n::trf("%@, and 1 more", {joined}, comment);
    return L10n::trf("%@, and %lld more", {joined, remaining}, comment);
}

} // namespace vesk
