/*
 * Reads the rating and colour label from an XMP sidecar beside an image. sidecarURL picks the
 * sidecar path, read loads it within the size cap, and parse feeds the bytes to expat with a
 * per-call Delegate. The Delegate collects values from rating and label attributes and from the
 * text of rating and label elements. Document type and entity declarations stop the parser, and
 * whatever was collected by then is kept. Names are compared after ASCII lower-casing, and values
 * are trimmed on UTF-8 code points.
 */
#include "Engine/Library/XmpSidecar.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <expat.h>

#include "Engine/Library/Scanner.h"
#include "Platform/Foundation/Files.h"

namespace vesk {

namespace {

// --- trimming on UTF-8 code points ------------------------------------------------

bool isSpaceSeparator(char32_t c) {
    // White space without line breaks: tab and the Unicode space separators (Zs).
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Covers line feed through carriage return (0x0A to 0x0D), next line, and the line and paragraph
// separators; these are trimmed only from element text.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The code point starting at byte `i` and its length; invalid bytes read as U+FFFD
// of length 1 (they are never white space).
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four. A
    // continuation byte or any other lead gives n = 0, and a sequence running past the end of s is
    // rejected too.
    std::size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits: for C3 A9 the lead keeps 0x03 and the result is
        // (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    length = n;
    return cp;
}

template <typename Pred> std::string_view trim(std::string_view s, Pred isTrimmed) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!isTrimmed(codePointAt(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over at most three continuation bytes to find where the last code point
        // starts. For a trailing U+3000 (E3 80 80), start ends on the E3 byte, the decoded length
        // is 3 and start + 3 == end, so the character is trimmed; if the length does not reach
        // end, trimming stops.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = 0;
        const char32_t cp = codePointAt(s, start, len);
        if (start + len != end || !isTrimmed(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view trimSpaces(std::string_view s) { return trim(s, isSpaceSeparator); }
std::string_view trimSpacesAndLineBreaks(std::string_view s) {
    return trim(s, [](char32_t c) { return isSpaceSeparator(c) || isLineBreak(c); });
}

std::string asciiLowered(const char* text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change; every other byte, UTF-8 sequences included, passes through as
        // written.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Attributes also match the unprefixed name, while elements match only the xmp or xap prefixed
// names.
bool isRatingAttribute(const std::string& n) { return n == "xmp:rating" || n == "xap:rating" || n == "rating"; }
bool isLabelAttribute(const std::string& n) { return n == "xmp:label" || n == "xap:label" || n == "label"; }
bool isRatingElement(const std::string& n) { return n == "xmp:rating" || n == "xap:rating"; }
bool isLabelElement(const std::string& n) { return n == "xmp:label" || n == "xap:label"; }

std::optional<std::string> labelFrom(std::string_view text) {
    const std::string_view trimmed = trimSpacesAndLineBreaks(text);
    // A value that is blank after trimming gives no label, so a blank label later in the document
    // clears one found earlier.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// --- the parser's delegate ---------------------------------------------------------

struct Delegate {
    XML_Parser parser = nullptr;
    std::optional<std::int64_t> rating;
    std::optional<std::string> label;
    std::optional<std::string> capturing; // lower-cased name of the element being read
    std::string buffer;
    int cdataDepth = 0;

    void startElement(const XML_Char* name, const XML_Char** attributes) {
        for (const XML_Char** a = attributes; a && a[0]; a += 2) {
            const std::string attribute = asciiLowered(a[0]);
            const std::string_view value(a[1]);
            if (isRatingAttribute(attribute)) {
                // Attribute values lose spaces only, unlike element text. A value that is not an
                // integer leaves any earlier rating in place, and the last valid value found wins.
                const std::string_view trimmed = trimSpaces(value);
                if (auto r = XmpSidecar::parseDecimalInteger(trimmed)) rating = *r;
            } else if (isLabelAttribute(attribute)) {
                label = labelFrom(value);
            }
        }
        std::string element = asciiLowered(name);
        // A rating or label element restarts the buffer. Text of nested elements that are not
        // themselves rating or label is appended too, until the end tag with the same lower-cased
        // name.
        if (isRatingElement(element) || isLabelElement(element)) {
            capturing = std::move(element);
            buffer.clear();
        }
    }

    void endElement(const XML_Char* name) {
        if (!capturing) return;
        const std::string element = asciiLowered(name);
        if (element != *capturing) return;
        // Of the four captured names only the two rating names end in rating, so anything else
        // here is a label.
        if (element.ends_with("rating")) {
            if (auto r = XmpSidecar::parseDecimalInteger(trimSpacesAndLineBreaks(buffer))) rating = *r;
        } else {
            label = labelFrom(buffer);
        }
        capturing.reset();
    }

    void characters(const XML_Char* text, int length) {
        // Text inside CDATA sections is not collected; cdataDepth counts the sections currently
        // open.
        if (capturing && cdataDepth == 0) buffer.append(text, static_cast<std::size_t>(length));
    }

    // Document type and entity declarations are refused outright.
    void refuse() { XML_StopParser(parser, XML_FALSE); }
};

Delegate& delegateOf(void* userData) { return *static_cast<Delegate*>(userData); }

} // namespace

std::optional<std::int64_t> XmpSidecar::parseDecimalInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is optional, but a sign alone or empty text is rejected by the next check.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that INT64_MIN fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Rejects a step past INT64_MIN: lowest / 10 is -922337203685477580 and lowest % 10 is -8,
        // so at that value only digits up to 8 may follow.
        if (value < lowest / 10 || (value == lowest / 10 && -digit < lowest % 10)) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // Unsigned text of 9223372036854775808 accumulates to INT64_MIN, which has no positive
        // counterpart.
        if (value == lowest) return std::nullopt;
        return -value;
    }
    return value;
}

std::filesystem::path XmpSidecar::sidecarURL(const std::filesystem::path& image) {
    std::filesystem::path sidecar = image;
    return Scanner::isRawPath(image) ? sidecar.replace_extension("xmp") : sidecar += ".xmp";
}

std::optional<CullMetadata> XmpSidecar::read(const std::filesystem::path& image) {
    auto bytes = files::readRegularFileCapped(sidecarURL(image), kMaxSidecarBytes);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

std::optional<CullMetadata> XmpSidecar::parse(std::string_view bytes) {
    // No namespace processing: names arrive as written.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> handle(XML_ParserCreate(nullptr),
                                                                                          XML_ParserFree);
    XML_Parser parser = handle.get();
    if (!parser) return std::nullopt;
    Delegate delegate;
    delegate.parser = parser;
    XML_SetUserData(parser, &delegate);
    // Parameter entities are never parsed and external entity references fail, so nothing outside
    // the bytes is loaded.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(
        parser, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) { delegateOf(d).refuse(); });
    XML_SetEntityDeclHandler(parser, [](void* d, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) { delegateOf(d).refuse(); });
    XML_SetExternalEntityRefHandler(parser, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                               const XML_Char*) { return static_cast<int>(XML_STATUS_ERROR); });
    XML_SetElementHandler(
        parser, [](void* d, const XML_Char* name, const XML_Char** atts) { delegateOf(d).startElement(name, atts); },
        [](void* d, const XML_Char* name) { delegateOf(d).endElement(name); });
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* s, int len) { delegateOf(d).characters(s, len); });
    XML_SetCdataSectionHandler(
        parser, [](void* d) { ++delegateOf(d).cdataDepth; }, [](void* d) { --delegateOf(d).cdataDepth; });

    // Whether the parse ends normally or at an error does not matter: what the
    // delegate collected before an error counts.
    constexpr std::size_t chunk = 1u << 20;
    std::size_t offset = 0;
    // The do-while makes even empty input get one final XML_Parse call. Chunks of 1 MiB keep each
    // length within int; a 3 MiB document goes in three calls, the third marked final.
    do {
        const std::size_t n = std::min(chunk, bytes.size() - offset);
        const bool last = offset + n == bytes.size();
        if (XML_Parse(parser, bytes.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            // An error, including a stop requested by refuse, ends the feed; the values gathered
            // so far are kept.
            break;
        }
        offset += n;
    } while (offset < bytes.size());

    if (!delegate.rating && !delegate.label) return std::nullopt;
    // A label found without any rating gives rating 0.
    return CullMetadata(delegate.rating.value_or(0), delegate.label);
}

} // namespace vesk
