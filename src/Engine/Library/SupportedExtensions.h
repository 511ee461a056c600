#pragma once
// The file extensions the editor works on, in their stored order. Every
// entry is lower case without the leading dot. Lists of formats that the program prints
// or shows follow this order: the 22 RAW formats, then the 7 others.
//
// Scanner (Scanner.h) builds its hash sets from these tables; code that only needs to
// know whether a path is a RAW file asks Scanner::isRawPath.

#include <array>
#include <string_view>

namespace vesk::extensions {

inline constexpr std::array<std::string_view, 22> kRawOrdered = {
    "arw", "cr3", "cr2", "nef", "raf", "dng", "orf", "rw2", "pef", "srw", "nrw",
    "crw", "sr2", "srf", "gpr", "3fr", "fff", "iiq", "rwl", "erf", "mrw", "mos",
};

inline constexpr std::array<std::string_view, 7> kNonRawOrdered = {
    "jpg", "jpeg", "heic", "heif", "tif", "tiff", "png",
};

// The 22 RAW entries followed by the 7 others.
inline constexpr std::array<std::string_view, 29> kSupportedOrdered = [] {
    std::array<std::string_view, 29> all{};
    std::size_t i = 0;
    for (auto e : kRawOrdered) all[i++] = e;
    for (auto e : kNonRawOrdered) all[i++] = e;
    return all;
}();

// Folder names a scan never enters (compared after lower-casing the name).
inline constexpr std::array<std::string_view, 3> kSkippedDirectories = {"selects", "rejects", "edited"};

} // namespace vesk::extensions
