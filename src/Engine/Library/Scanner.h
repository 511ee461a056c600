#pragma once
// The photo library's knowledge of which files the editor works on: the
// supported and RAW extension sets, the recursive folder scan, natural order and the
// supported-formats summary. A namespace of static members; the tables are built once
// on first use and may be read from any thread.
//
// Extension tests lower-case ASCII letters only: every table entry is ASCII and no
// other character lower-cases to one of the letters the entries use.

#include <array>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Engine/Library/SupportedExtensions.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

namespace fs = std::filesystem;

// Why a scan gave no list.
struct ScanError {
    enum class Kind {
        notADirectory,       // nothing at the path, or not a directory (symlinks followed)
        unreadableDirectory, // the folder itself exists but cannot be opened or listed
        cancelled,           // the stop token was stopped; the caller discards the scan
    };
    Kind kind = Kind::notADirectory;
    fs::path folder;  // the folder that was asked for
    int sysErrno = 0; // the system's reason for unreadableDirectory

    // "Scanner: not a readable directory: <path>" (plus the system's reason for an
    // unreadable folder). For logs; users see SessionLibrary::readableScanFailure.
    std::string description() const;
};

// A set of lower-case extensions without the dot.
class ExtensionSet {
public:
    template <std::size_t N>
    explicit ExtensionSet(const std::array<std::string_view, N>& entries) : set_(entries.begin(), entries.end()) {}
    // `lowerCased` must already be lower case (see Scanner::lowerCasedExtension).
    bool contains(std::string_view lowerCased) const { return set_.count(lowerCased) != 0; }
    std::size_t size() const { return set_.size(); }

private:
    std::unordered_set<std::string_view> set_;
};

class Scanner {
public:
    Scanner() = delete;

    static constexpr const auto& rawExtensionsOrdered = extensions::kRawOrdered;
    static constexpr const auto& nonRawExtensionsOrdered = extensions::kNonRawOrdered;
    static constexpr const auto& supportedExtensionsOrdered = extensions::kSupportedOrdered;

    static const ExtensionSet& rawExtensions();       // 22 entries
    static const ExtensionSet& nonRawExtensions();    // 7 entries
    static const ExtensionSet& supportedExtensions(); // 29 entries

    // The path's extension without the dot, ASCII letters lower-cased; empty when the
    // file name has none ("photo", ".hidden").
    static std::string lowerCasedExtension(const fs::path& path);
    static bool isRawPath(const fs::path& path) { return rawExtensions().contains(lowerCasedExtension(path)); }
    static bool isSupportedPath(const fs::path& path) {
        return supportedExtensions().contains(lowerCasedExtension(path));
    }

    // The supported image files under `folder`, at any depth, sorted by natural order
    // of their full paths (stable). Rules of the walk:
    //  - names beginning with "." are skipped, files and folders alike;
    //  - folders named selects, rejects or edited (any case) are skipped whole; the
    //    given folder itself is never tested against these names;
    //  - symbolic links to folders are never entered; a symbolic link whose own name
    //    has a supported extension and does not lead to a folder is listed under the
    //    link's path;
    //  - folders on proc, sys, device and other kernel file systems are not entered;
    //  - a sub-folder that cannot be listed contributes nothing, silently.
    // Errors: notADirectory when `folder` is missing or not a directory (symlinks are
    // followed); unreadableDirectory when `folder` itself cannot be listed; cancelled
    // when `stop` is stopped (checked before every folder). Blocks on the file system;
    // call it off the main thread. Holds no locks.
    static Expected<std::vector<fs::path>, ScanError> rawFiles(const fs::path& folder, std::stop_token stop = {});


    // "ARW, CR3, CR2, NEF, RAF, DNG, ORF, and 22 more" for the built-in list: the first
    // `headline` formats upper-cased and joined with ", ", then the localised and-more
    // text for the rest. Empty for an empty list.
    static std::string supportedFormatsSummary(int headline = 7);
    static std::string supportedFormatsSummary(std::span<const std::string_view> formats, int headline);

    // Whether a statfs f_type names a kernel file system that a scan never enters
    // (proc, sysfs, devtmpfs, devpts, cgroup, debugfs, ...).
    static bool isVirtualFileSystemType(long fsType);
};

} // namespace vesk
