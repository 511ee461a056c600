#pragma once
// A creative look-up table read from a ".cube" text file and applied as a colour
// cube on sRGB-encoded values, entries in file order (red fastest, then green, then
// blue, as the format and our cube layout both have them).
//
// The file's input domain ("DOMAIN_MIN" / "DOMAIN_MAX", or "LUT_3D_INPUT_RANGE") is
// honoured: a colour is mapped affinely from the domain onto the table's 0...1 lattice
// before the lookup. The usual 0...1 domain leaves colours exactly as they are.
//
// A LUT path comes from a sidecar, that is from outside: fromFile accepts only absolute
// paths of regular files, opened once without blocking and read with a size cap.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "Engine/Color/CubeData.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

class CubeLUT {
public:
    static constexpr int minSize = 2;
    static constexpr int maxSize = 128;
    // Largest file read: a 128-point table in plain decimals stays well below this.
    static constexpr std::uint64_t maxFileBytes = 64ull * 1024 * 1024;

    struct ParseError {
        enum class Kind {
            wrongEntryCount,            // data lines differ from size^3 (expected, got)
            oneDimensionalNotSupported, // "LUT_1D_SIZE" anywhere
            missingOrBadSize,           // no usable size, size outside 2...128, or no lines
            badDomain,                  // a domain value that is not a finite number, or a domain of no width
            nonFiniteEntry,             // a data line holding NaN, an infinity or a value beyond the float range (line)
        };
        Kind kind = Kind::missingOrBadSize;
        std::int64_t expected = 0;
        std::int64_t got = 0;
        std::int64_t line = 0; // nonFiniteEntry: the line of the first such entry, counted from 1

        friend bool operator==(const ParseError&, const ParseError&) = default;
    };

    // Why a file could not be loaded: the file system's error (including a path that is
    // not absolute, a file that is not regular, too large or not UTF-8) or the parse's.
    using LoadError = std::variant<Error, ParseError>;

    // Parses ".cube" text. Lines end at LF, CR, CRLF, VT, FF, U+0085, U+2028 or U+2029;
    // "#" comments, "TITLE" and unknown lines are skipped; a data line is three numbers
    // (other token counts or unreadable numbers are skipped and then missing from the
    // count). A data line of three numbers of which one is NaN, infinite or beyond the
    // float range refuses the whole table: one such entry would make a channel of every
    // pixel it touches NaN.
    static Expected<CubeLUT, ParseError> fromText(std::string_view text);

    // Reads an absolute path to a regular file of at most maxFileBytes of UTF-8 text and
    // parses it.
    static Expected<CubeLUT, LoadError> fromFile(const std::filesystem::path& path);

    // The table at `path` through the process-wide load cache (CubeLUTCache::shared()):
    // what the develop chain calls on every render.
    static Expected<std::shared_ptr<const CubeLUT>, LoadError> load(const std::string& path);

    int size() const { return cube_.size; }
    // size^3 RGBA float entries in file order, alpha 1.
    const CubeData& cube() const { return cube_; }
    std::size_t byteCount() const { return cube_.byteCount(); }

    // The input domain, per channel; 0 and 1 unless the file says otherwise.
    const std::array<float, 3>& domainMin() const { return domainMin_; }
    const std::array<float, 3>& domainMax() const { return domainMax_; }

    // The LUT applied to one sRGB-encoded colour (domain pre-map, then trilinear lookup).
    std::array<float, 3> apply(float r, float g, float b) const;

    // A short English account of `error` for logs and diagnostics (paths escaped).
    static std::string describe(const LoadError& error);

    // Equal size, byte-equal data and equal domain.
    friend bool operator==(const CubeLUT& a, const CubeLUT& b);

private:
    CubeData cube_;
    std::array<float, 3> domainMin_{0, 0, 0};
    std::array<float, 3> domainMax_{1, 1, 1};
};

} // namespace vesk
