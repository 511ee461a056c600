#include "Engine/Color/CubeLUT.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Engine/Color/Utf8Text.h"
#include "Platform/Foundation/Files.h"

namespace vesk {

namespace {

using Kind = CubeLUT::ParseError::Kind;

// Numbers in ".cube" files are written with a '.' whatever the user's locale, and the
// process locale is not ours to trust (the toolkit changes it at start-up).
locale_t posixLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// A whole token as a float the way strtof reads it in the POSIX locale (decimal with
// sign and exponent, hexadecimal, infinity and NaN forms); anything left over fails.
// std::from_chars reads the common decimal forms exactly as strtof does, without the
// locale and without copying; the rarer forms it refuses ("+1", "0x1p-2", values out of
// range) go through strtof itself.
bool parseFloat(std::string_view token, float& out) {
    if (token.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(token.front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) return false;
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, out, std::chars_format::general);
    if (ec == std::errc() && ptr == end) return true;
    const std::string copy(token); // strtof needs a terminator; an inner NUL stops it short
    char* stop = nullptr;
    const float v = strtof_l(copy.c_str(), &stop, posixLocale());
    if (stop != copy.c_str() + copy.size()) return false;
    out = v;
    return true;
}

// An optional sign, then digits only, within the 64-bit range.
bool parseInteger(std::string_view token, std::int64_t& out) {
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        if (!token.empty() && token.front() == '-') return false;
    }
    if (token.empty() || token == "-") return false;
    const char* begin = token.data();
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end;
}

// The first few tokens of a line and how many there are in all; no line the reader
// understands has more than four.
struct Tokens {
    static constexpr std::size_t kept = 4;
    std::array<std::string_view, kept> token;
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const { return token[i]; }
};

Tokens tokensOf(std::string_view line) {
    Tokens tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) {
            if (tokens.count < Tokens::kept) tokens.token[tokens.count] = line.substr(start, i - start);
            ++tokens.count;
        }
    }
    return tokens;
}

// Finite numbers for every token after the keyword, exactly `count` of them.
bool parseFiniteValues(const Tokens& tokens, std::size_t count, float* out) {
    if (tokens.count != count + 1 || tokens.count > Tokens::kept) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!parseFloat(tokens[i + 1], out[i]) || !std::isfinite(out[i])) return false;
    }
    return true;
}

} // namespace

Expected<CubeLUT, CubeLUT::ParseError> CubeLUT::fromText(std::string_view text) {
    const std::vector<std::string_view> lines = utf8::splitLines(text);
    if (lines.empty()) return unexpected(ParseError{Kind::missingOrBadSize});

    // Entries beyond the largest possible table are only counted: they fail the count
    // check anyway, and a huge text must not turn into a huge allocation.
    constexpr std::int64_t kMaxEntries = static_cast<std::int64_t>(maxSize) * maxSize * maxSize;
    std::int64_t size = 0;
    std::int64_t entries = 0;
    std::vector<float> values;
    std::array<float, 3> domainMin{0, 0, 0};
    std::array<float, 3> domainMax{1, 1, 1};

    for (std::string_view raw : lines) {
        const std::string_view line = utf8::trimSpaces(raw);
        if (line.empty() || line.front() == '#') continue;
        const Tokens tokens = tokensOf(line);
        if (tokens.count == 0) continue;
        const std::string_view key = tokens[0];

        if (key == "LUT_3D_SIZE") {
            std::int64_t parsed = 0;
            if (tokens.count >= 2 && parseInteger(tokens[1], parsed)) {
                size = parsed;
                // The usual place for the size is before the data: make room once.
                if (size >= minSize && size <= maxSize) values.reserve(std::size_t(size * size * size * 4));
            }
            continue;
        }
        if (key == "LUT_1D_SIZE") return unexpected(ParseError{Kind::oneDimensionalNotSupported});
        if (key == "TITLE") continue;
        if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            float v[3];
            if (parseFiniteValues(tokens, 3, v)) {
                std::array<float, 3>& target = key == "DOMAIN_MIN" ? domainMin : domainMax;
                target = {v[0], v[1], v[2]};
            } else if (tokens.count == 4 && parseFloat(tokens[1], v[0]) && parseFloat(tokens[2], v[1]) &&
                       parseFloat(tokens[3], v[2])) {
                // Three numbers, one of them NaN or infinite: no table can be mapped by it.
                return unexpected(ParseError{Kind::badDomain});
            }
            continue;
        }
        if (key == "LUT_3D_INPUT_RANGE") {
            float v[2];
            if (parseFiniteValues(tokens, 2, v)) {
                domainMin = {v[0], v[0], v[0]};
                domainMax = {v[1], v[1], v[1]};
            }
            continue;
        }
        if (tokens.count != 3) continue;
        float rgb[3];
        if (!parseFloat(tokens[0], rgb[0]) || !parseFloat(tokens[1], rgb[1]) || !parseFloat(tokens[2], rgb[2]))
            continue;
        if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2])) {
            ParseError error{Kind::nonFiniteEntry};
            error.line = static_cast<std::int64_t>(utf8::lineNumberAt(text, static_cast<std::size_t>(raw.data() - text.data())));
            return unexpected(error);
        }
        if (entries < kMaxEntries) values.insert(values.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
        ++entries;
    }

    if (size < minSize || size > maxSize) return unexpected(ParseError{Kind::missingOrBadSize});
    const std::int64_t expected = size * size * size;
    if (entries != expected) return unexpected(ParseError{Kind::wrongEntryCount, expected, entries});

    // A domain of no width on an axis would divide by zero for every colour: refused.
    for (int c = 0; c < 3; ++c)
        if (domainMax[c] == domainMin[c]) return unexpected(ParseError{Kind::badDomain});
    // A domain reversed on any axis cannot be mapped onto the table; the table is then
    // taken to span 0...1 as most readers do.
    for (int c = 0; c < 3; ++c) {
        if (!(static_cast<double>(domainMax[c]) > static_cast<double>(domainMin[c]))) {
            domainMin = {0, 0, 0};
            domainMax = {1, 1, 1};
            break;
        }
    }

    CubeLUT lut;
    lut.cube_.size = static_cast<int>(size);
    lut.cube_.values = std::move(values);
    lut.domainMin_ = domainMin;
    lut.domainMax_ = domainMax;
    return lut;
}

Expected<CubeLUT, CubeLUT::LoadError> CubeLUT::fromFile(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) {
        return unexpected(LoadError(makeError(
            ErrorCode::fileReadFailed, fmt::format("LUT path contains a NUL byte: {}", escapedText(native)), EINVAL)));
    }
    if (!path.is_absolute()) {
        return unexpected(LoadError(makeError(
            ErrorCode::fileReadFailed, fmt::format("LUT path must be absolute: {}", escapedText(native)), EINVAL)));
    }
    auto bytes = files::readRegularFileCapped(path, maxFileBytes);
    if (!bytes) return unexpected(LoadError(bytes.error()));
    std::string_view text = *bytes;
    if (!utf8::isValid(text)) {
        return unexpected(LoadError(
            makeError(ErrorCode::fileReadCorruptFile, fmt::format("{} is not UTF-8 text", escapedText(native)))));
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3); // byte-order mark of editors on other systems
    auto lut = fromText(text);
    if (!lut) return unexpected(LoadError(lut.error()));
    return std::move(lut).value();
}

std::string CubeLUT::describe(const LoadError& error) {
    if (const Error* e = std::get_if<Error>(&error))
        return std::string(errorCodeName(e->code)) + (e->message.empty() ? "" : " (" + e->message + ")");
    const ParseError& p = std::get<ParseError>(error);
    switch (p.kind) {
    case Kind::wrongEntryCount:
        return fmt::format("wrong entry count: expected {}, got {}", p.expected, p.got);
    case Kind::oneDimensionalNotSupported:
        return "one-dimensional table";
    case Kind::missingOrBadSize:
        return "missing or bad size";
    case Kind::badDomain:
        return "domain is not a number or has no width";
    case Kind::nonFiniteEntry:
        return fmt::format("the entry on line {} is not a finite number", p.line);
    }
    return "invalid table";
}

std::array<float, 3> CubeLUT::apply(float r, float g, float b) const {
    const float in[3] = {r, g, b};
    float mapped[3];
    for (int c = 0; c < 3; ++c) {
        // In double so a wide domain cannot overflow; for the 0...1 domain this is
        // (x - 0) / 1, which is x exactly.
        const double lo = domainMin_[c];
        mapped[c] = static_cast<float>((static_cast<double>(in[c]) - lo) / (static_cast<double>(domainMax_[c]) - lo));
    }
    return applyCube(cube_, mapped[0], mapped[1], mapped[2]);
}

bool operator==(const CubeLUT& a, const CubeLUT& b) {
    return a.cube_.size == b.cube_.size && a.cube_.values.size() == b.cube_.values.size() &&
           std::memcmp(a.cube_.values.data(), b.cube_.values.data(), a.cube_.byteCount()) == 0 &&
           a.domainMin_ == b.domainMin_ && a.domainMax_ == b.domainMax_;
}

} // namespace vesk
