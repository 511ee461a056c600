#pragma once
// The one JSON wrapper of the program. Objects keep their keys sorted at every level
// (nlohmann::json stores objects in a std::map), so every document we write has sorted
// keys. Encoding refuses non-finite numbers instead of writing `null` for them, and
// parsing refuses absurd nesting so hostile input cannot exhaust the stack.

#include <nlohmann/json.hpp>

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

// True when the tree holds a NaN or infinite number anywhere.
bool containsNonFinite(const Value& value);

} // namespace vesk::json
