/*
 * Parses version text into numeric parts and pre-release identifiers, and orders two parsed
 * versions. parse cuts the text at its first '-' and splits both sides on dots. splitDots keeps
 * empty pieces, so both loops can reject "1..2" or a trailing dot. The comparison pads the shorter
 * number list with zeros, then ranks a release above a pre-release, then compares label
 * identifiers one by one, and finally by label length.
 */
#include "ZavonUpdate/UpdateEngine/UpdateVersion.h"

#include <algorithm>
#include <charconv>

namespace vesk {

namespace {

bool allDigits(std::string_view s) {
    // An empty string is not all digits, so an empty version part fails parsing.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!allDigits(s)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports result_out_of_range past 2^64−1, so "18446744073709551616" gives nothing
    // instead of wrapping.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        // Each dot ends one piece: "1..2" gives "1", "", "2", and an empty string gives one empty
        // piece.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::strong_ordering compareIdentifier(const std::string& a, const std::string& b) {
    const bool numericA = allDigits(a), numericB = allDigits(b);
    if (numericA && numericB) {
        // Digits only: the longer one (without leading zeros) is larger.
        auto strip = [](const std::string& s) {
            // Leading zeros are dropped before comparing: "007" becomes "7", and "000" becomes
            // empty, so it ties with "0".
            std::size_t first = s.find_first_not_of('0');
            return first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
        };
        std::string_view x = strip(a), y = strip(b);
        if (x.size() != y.size()) return x.size() <=> y.size();
        return x.compare(y) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one: "2" < "alpha".
    if (numericA != numericB) return numericA ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text) {
    UpdateVersion version;
    std::string_view core = text;
    // Only the first dash splits, so "2.0-rc-1" has the core "2.0" and the one label identifier
    // "rc-1", since '-' is allowed in identifiers.
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view label = text.substr(dash + 1);
        if (label.empty()) return std::nullopt;
        for (std::string_view part : splitDots(label)) {
            if (part.empty() || !std::all_of(part.begin(), part.end(), isIdentifierCharacter)) return std::nullopt;
            version.label.emplace_back(part);
        }
    }
    for (std::string_view part : splitDots(core)) {
        auto value = number(part);
        if (!value) return std::nullopt;
        version.numbers.push_back(*value);
    }
    return version;
}

std::strong_ordering operator<=>(const UpdateVersion& a, const UpdateVersion& b) {
    // Missing numbers count as 0, so "1.2" and "1.2.0" compare equal, and operator== agrees.
    const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x <=> y;
    }
    if (a.label.empty() || b.label.empty()) {
        if (a.label.empty() && b.label.empty()) return std::strong_ordering::equal;
        // "2.0" > "2.0-beta": a release beats any pre-release with the same numbers.
        return a.label.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < std::min(a.label.size(), b.label.size()); ++i) {
        auto order = compareIdentifier(a.label[i], b.label[i]);
        if (order != 0) return order;
    }
    // When one label is a prefix of the other, the longer one is larger: "beta" < "beta.1".
    return a.label.size() <=> b.label.size();
}

} // namespace vesk
