/*
 * Builds Error values and escapes untrusted text. escapedText walks the input with utf8Sequence,
 * copying each well-formed multi-byte character whole and escaping every other byte on its own;
 * errorCodeName spells each code as its enumerator for logs.
 */
#include "Platform/Foundation/Error.h"

namespace vesk {

Error makeError(ErrorCode code, std::string message, int sysErrno) { return Error{code, sysErrno, std::move(message)}; }

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    // First bytes 0x80 to 0xC1 and 0xF5 upward give 0: these are continuation bytes, or leads that
    // could only start overlong or out-of-range forms.
    std::size_t n = c < 0x80                   ? 1
                    : (c >= 0xC2 && c <= 0xDF) ? 2
                    : (c >= 0xE0 && c <= 0xEF) ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4
                                               : 0;
    // Checking the length first keeps the loop below from reading past the end of a truncated
    // sequence.
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0; // overlong, surrogate
    if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0; // overlong, too large
    return n;
}

} // namespace

std::string escapedText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        const std::size_t n = utf8Sequence(text);
        // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F; such a pair is escaped byte by byte,
        // so U+0085 becomes \xc2\x85.
        if (n > 1 && !(c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0)) { // not a C1 control
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        text.remove_prefix(1);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (n == 1 && c >= 0x20 && c != 0x7F)
            out += char(c);
        else {
            // Reached by ASCII controls, DEL, and high bytes that start no sequence or only a C1
            // one; the n == 1 test above keeps those high bytes from being copied raw.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

const char* errorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::fileNoSuchFile:
        return "fileNoSuchFile";
    case ErrorCode::fileReadTooLarge:
        return "fileReadTooLarge";
    case ErrorCode::fileReadCorruptFile:
        return "fileReadCorruptFile";
    case ErrorCode::fileNotRegular:
        return "fileNotRegular";
    case ErrorCode::fileReadFailed:
        return "fileReadFailed";
    case ErrorCode::fileWriteFailed:
        return "fileWriteFailed";
    case ErrorCode::fileExists:
        return "fileExists";
    case ErrorCode::jsonSyntax:
        return "jsonSyntax";
    case ErrorCode::jsonWrongType:
        return "jsonWrongType";
    case ErrorCode::jsonEncodeFailed:
        return "jsonEncodeFailed";
    case ErrorCode::outOfMemory:
        return "outOfMemory";
    }
    // Only a value outside the enumerators, such as one made by a cast, gets here.
    return "unknown";
}

} // namespace vesk
