#pragma once
// The few pieces of UTF-8 text handling the ".cube" reader needs: validity, line
// splitting at every Unicode line break, and trimming of Unicode space separators.

#include <string_view>
#include <vector>

namespace vesk::utf8 {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code
// points beyond U+10FFFF.
bool isValid(std::string_view text);

// The non-empty lines of `text`, split at LF, CR, CRLF (one break), VT, FF, U+0085,
// U+2028 and U+2029.
std::vector<std::string_view> splitLines(std::string_view text);

// The 1-based number of the line holding byte `offset` of `text`, counting the same
// breaks as splitLines (CRLF is one break; empty lines count).
std::size_t lineNumberAt(std::string_view text, std::size_t offset);

// `line` without tabs and Unicode space separators (U+0020, U+00A0, U+1680,
// U+2000...U+200A, U+202F, U+205F, U+3000) at either end. Bytes that are not valid
// UTF-8 count as text.
std::string_view trimSpaces(std::string_view line);

} // namespace vesk::utf8
