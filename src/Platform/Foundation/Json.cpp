#include "Platform/Foundation/Json.h"

#include <cmath>

namespace vesk::json {

bool containsNonFinite(const Value& value) {
    switch (value.type()) {
    case Value::value_t::number_float:
        return !std::isfinite(value.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
        for (const auto& child : value) {
            if (containsNonFinite(child)) return true;
        }
        return false;
    default:
        return false;
    }
}

Expected<std::string, Error> encode(const Value& value, Style style) {
    if (containsNonFinite(value)) {
        return unexpected(makeError(ErrorCode::jsonEncodeFailed, "a number is not finite and cannot be written as JSON"));
    }
    try {
        // Invalid UTF-8 in a string is replaced rather than failing the whole document.
        return style == Style::pretty ? value.dump(2, ' ', false, Value::error_handler_t::replace)
                                      : value.dump(-1, ' ', false, Value::error_handler_t::replace);
    } catch (const std::exception& e) {
        return unexpected(makeError(ErrorCode::jsonEncodeFailed, e.what()));
    }
}

namespace {

// Deepest bracket nesting outside strings; cheap enough to run before every parse.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[': case '{':
            if (++depth > deepest) deepest = depth;
            if (deepest > kMaxNestingDepth) return deepest;
            break;
        case ']': case '}': --depth; break;
        default: break;
        }
    }
    return deepest;
}

} // namespace

Expected<Value, Error> parse(std::string_view text) {
    if (nestingDepth(text) > kMaxNestingDepth) {
        return unexpected(makeError(ErrorCode::jsonSyntax, "JSON nests too deeply"));
    }
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return unexpected(makeError(ErrorCode::jsonSyntax, e.what()));
    }
}

} // namespace vesk::json
