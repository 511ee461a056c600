/*
 * Reads UTF-8 a code point at a time and finds line breaks and spaces in it. The private decode
 * turns the bytes at the start of a view into one code point and its byte length, giving a length
 * of 0 for any malformed sequence. isValid and both trimming passes of trimSpaces rely on that 0
 * to stop. splitLines and lineNumberAt scan raw bytes for the same set of breaks, so a line number
 * from lineNumberAt matches the numbering of the lines splitLines returns, except that splitLines
 * drops empty lines.
 */
#include "Engine/Color/Utf8Text.h"
#include <algorithm>

namespace vesk::utf8 {

namespace {

// Decodes the code point at the start of `s`; `length` 0 when it is not valid UTF-8.
char32_t decode(std::string_view s, std::size_t& length) {
    length = 0;
    if (s.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t n;
    char32_t cp;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above could only
    // start values beyond U+10FFFF, so these ranges leave them out and they fall through to the
    // failure branch.
    if (b0 < 0x80) {
        length = 1;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the view fails instead of reading past it.
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // For example, E0 80 80 assembles to 0, which is below 0x800 and so is rejected as overlong.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0; // overlong or too large
    // For example, ED A0 80 assembles to 0xD800 and is rejected as a surrogate.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                                          // surrogate
    length = n;
    return cp;
}

bool isSpace(char32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

bool isValid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII bytes skip decode, since they always take exactly one byte.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        decode(text.substr(i), length);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // Ranges of length 0 are dropped, so repeated breaks give no empty lines. For example,
    // "a\r\n\nb" gives just "a" and "b".
    const auto finish = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = next;
        i = next;
    };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            finish(i, i + 1);
        } else if (c == '\r') {
            finish(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            finish(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            finish(i, i + 3);
        } else {
            ++i;
        }
    }
    // Emits the last line when the text does not end with a break.
    finish(text.size(), text.size());
    return lines;
}

std::size_t lineNumberAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t i = 0;
    while (i < offset) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t next = i + 1;
        bool isBreak = c == '\n' || c == '\v' || c == '\f';
        if (c == '\r') {
            isBreak = true;
            if (i + 1 < text.size() && text[i + 1] == '\n') next = i + 2;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            isBreak = true;
            next = i + 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            isBreak = true;
            next = i + 3;
        }
        if (isBreak && next <= offset) ++line;
        i = next;
    }
    return line;
}

std::string_view trimSpaces(std::string_view line) {
    for (;;) {
        std::size_t length = 0;
        const char32_t cp = decode(line, length);
        // Stops at the first byte that is not valid UTF-8, so invalid bytes are kept as text.
        if (length == 0 || !isSpace(cp)) break;
        line.remove_prefix(length);
    }
    for (;;) {
        // Step back over up to three continuation bytes to the start of the last code point.
        std::size_t start = line.size();
        if (start == 0) break;
        std::size_t back = 0;
        do {
            --start;
            ++back;
        } while (start > 0 && back < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80);
        std::size_t length = 0;
        const char32_t cp = decode(line.substr(start), length);
        // If the bytes found do not decode to a code point that ends exactly at the end, the tail
        // is malformed and stays. For example, "x" followed by C2 A0 steps back two bytes to C2,
        // decodes U+00A0, and removes it.
        if (length == 0 || start + length != line.size() || !isSpace(cp)) break;
        line.remove_suffix(length);
    }
    return line;
}

} // namespace vesk::utf8
