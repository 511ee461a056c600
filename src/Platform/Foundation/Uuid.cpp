/*
 * Makes random version-4 UUID text and brings UUID text to upper case; both use the 8-4-4-4-12
 * layout, written with hyphens before bytes 4, 6, 8 and 10 and read with hyphens at characters 8,
 * 13, 18 and 23.
 */
#include "Platform/Foundation/Uuid.h"

#include <array>
#include <cstdint>
#include <random>
#include <sys/random.h>

namespace vesk {

namespace {

void fillRandom(std::array<std::uint8_t, 16>& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A return of 0 or -1 stops the loop; if bytes are still missing, std::random_device below
        // overwrites all sixteen, not just the rest.
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < bytes.size()) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
    }
}

} // namespace

std::string makeUuidString() {
    std::array<std::uint8_t, 16> b{};
    fillRandom(b);
    // The version nibble 4 goes into byte 6's high half, and byte 8's top two bits become 10 (the
    // RFC 4122 variant).
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

std::optional<std::string> canonicalUuidString(std::string_view text) {
    // Only the 36-character hyphenated form is accepted, so braced text or 32 bare digits give
    // nothing.
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return out;
}

} // namespace vesk
