#include "Engine/Library/NaturalOrder.h"

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <wctype.h>

namespace vesk {

namespace {

// Stand-in code points for bytes that are not valid UTF-8: above U+10FFFF, so they
// never collide with a real character.
constexpr char32_t kRawByteBase = 0x110000;

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point at `i` and advances `i`. Overlong forms, surrogates and values
// beyond U+10FFFF are invalid: their first byte then stands for itself.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0)
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return kRawByteBase + b0;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if (!isContinuation(b)) {
            ++i;
            return kRawByteBase + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kRawByteBase + b0;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

locale_t unicodeCaseLocale() {
    static const locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

char32_t lowerCase(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    if (c >= kRawByteBase) return c;
    locale_t l = unicodeCaseLocale();
    if (!l) return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), l));
}

// The start of the digit run containing or ending at byte `i` (which is a code point
// boundary); `i` itself when the byte before it is not a digit.
std::size_t backToRunStart(std::string_view s, std::size_t i) {
    while (i > 0 && isDigit(static_cast<unsigned char>(s[i - 1]))) --i;
    return i;
}

std::size_t runEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

} // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    // Identical leading bytes are identical characters (or equal digit runs), so the
    // walk may start at the first differing byte, moved back to the start of its code
    // point and of a digit run that reaches it. Paths in one folder share long prefixes.
    std::size_t start =
        static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    if (start == a.size() && start == b.size()) return false;
    // A mismatch inside a multi-byte character: move to that character's first byte
    // (a byte that is not a continuation byte always starts a character).
    auto continuationAt = [](std::string_view s, std::size_t k) {
        return k < s.size() && isContinuation(static_cast<unsigned char>(s[k]));
    };
    while (start > 0 && (continuationAt(a, start) || continuationAt(b, start))) --start;
    start = backToRunStart(a, start);

    std::size_t i = start, j = start;
    while (i < a.size() && j < b.size()) {
        std::size_t ni = i, nj = j;
        const char32_t ca = decode(a, ni);
        const char32_t cb = decode(b, nj);
        if (isDigit(ca) && isDigit(cb)) {
            const std::size_t ea = runEnd(a, i), eb = runEnd(b, j);
            std::size_t sa = i, sb = j;
            while (sa + 1 < ea && a[sa] == '0') ++sa;
            while (sb + 1 < eb && b[sb] == '0') ++sb;
            const std::size_t la = ea - sa, lb = eb - sb;
            if (la != lb) return la < lb;
            const int digits = a.substr(sa, la).compare(b.substr(sb, lb));
            if (digits != 0) return digits < 0;
            if (ea - i != eb - j) return (ea - i) < (eb - j);
            i = ea;
            j = eb;
            continue;
        }
        if (ca == cb) {
            i = ni;
            j = nj;
            continue;
        }
        const char32_t la = lowerCase(ca), lb = lowerCase(cb);
        if (la == lb) return ca < cb;
        return la < lb;
    }
    // Fewer characters left sorts first; both used up means the strings are equal.
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone) return aDone;
    return false;
}

} // namespace vesk
