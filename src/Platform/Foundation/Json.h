#pragma once
// The one JSON wrapper of the program. Objects keep their keys sorted at every level
// (nlohmann::json stores objects in a std::map), so every document we write has sorted
// keys. Encoding refuses non-finite numbers instead of writing `null` for them, and
// parsing refuses absurd nesting so hostile input cannot exhaust the stack.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::json {

using Value = nlohmann::json;

enum class Style {
    pretty,  // two-space indentation, one member per line: documents and settings files
    compact, // no whitespace: byte counts and wire messages
};

// Deepest nesting of arrays and objects that `parse` accepts.
inline constexpr int kMaxNestingDepth = 256;

// Encodes `value`; fails with jsonEncodeFailed when it holds NaN or an infinity.
Expected<std::string, Error> encode(const Value& value, Style style);

// Parses UTF-8 JSON text. Fails with jsonSyntax for anything that is not exactly one
// JSON value (trailing garbage included) or that nests deeper than kMaxNestingDepth.
Expected<Value, Error> parse(std::string_view text);

// Limits checked while parsing, value by value, before the tree they would build
// exists: outside documents are refused at the first value beyond one, having cost at
// most about the limits in memory.
struct ParseCaps {
    // An estimate of the tree's memory (values, members, containers and the slack of
    // growing arrays), in bytes; 0 for none.
    std::size_t maxTreeBytes = 0;
    // The most elements of an array that is the value of member `key` at nesting depth
    // `depth` (1: a member of the top-level object; arrays inside arrays have an empty
    // key); nothing for no limit.
    std::function<std::optional<std::size_t>(std::string_view key, int depth)> maxArrayLength;
};

// parse() under the caps; a document beyond one fails with fileReadCorruptFile naming it.
Expected<Value, Error> parse(std::string_view text, const ParseCaps& caps);

// The text with every integer beyond what 64 bits hold written as the bound of its sign
// (18446744073709551615, -9223372036854775808). The parser reads such an integer as a
// floating-point number, or fails on the whole text when it is beyond even that; where an
// integer of any size means "as much as there can be", this lets it read as one.
// Strings, and numbers with a fraction or an exponent, are left as they are.
std::string withIntegersWithin64Bits(std::string_view text);

// True when the tree holds a NaN or infinite number anywhere.
bool containsNonFinite(const Value& value);

} // namespace vesk::json
