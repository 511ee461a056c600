#pragma once
// Building blocks for the tolerant readers of the recipe's value types.
//
// Conventions every reader follows:
//  - A reader takes a JSON value and answers Decoded<T>: the value, or a failure that
//    the enclosing reader turns into its own fallback (dropped list element, field
//    default, failed container).
//  - A missing key is never a loss. What a present but unreadable value does (silent
//    default, default plus one count, failure of the whole reader) is each type's own.
//  - A present null counts as present. A Boolean is never a number, and a number is
//    never a Boolean.
//  - Keys a type does not know are ignored.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk {

using Json = json::Value;

// Why a strict reader gave up; only ever used to build the enclosing fallback.
struct DecodeFailure {
    std::string message;
};

template <typename T> using Decoded = Expected<T, DecodeFailure>;

// The writers' side of lists: each element's toJson(), in order.
template <typename List> Json toJsonArray(const List& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

inline Unexpected<DecodeFailure> decodeFailure(std::string message) { return {DecodeFailure{std::move(message)}}; }

namespace jsonread {

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
inline const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline bool has(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

// Failure messages built by appending (concatenation chains trip a false GCC warning).
inline Unexpected<DecodeFailure> missingKey(std::string_view key) {
    std::string message = "missing \"";
    message.append(key).append("\"");
    return decodeFailure(std::move(message));
}

inline Unexpected<DecodeFailure> wrongType(std::string_view key, std::string_view expected) {
    std::string message = "\"";
    message.append(key).append("\" is not ").append(expected);
    return decodeFailure(std::move(message));
}

// A JSON number (integer or floating, never a Boolean) as a double, finite or not.
inline std::optional<double> number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

inline std::optional<double> finiteNumber(const Json& v) {
    auto n = number(v);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

// An integer as the standard JSON coders read one: integral JSON numbers, including
// floating values with no fractional part, inside the 64-bit range.
inline std::optional<std::int64_t> integer(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

inline std::optional<bool> boolean(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

inline std::optional<std::string> string(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Strict members: a missing key, null or wrong type is a failure of the reader.
inline Decoded<double> requiredNumber(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return missingKey(key);
    auto n = number(*v);
    if (!n) return wrongType(key, "a number");
    return *n;
}

inline Decoded<bool> requiredBool(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return missingKey(key);
    auto b = boolean(*v);
    if (!b) return wrongType(key, "a Boolean");
    return *b;
}

// Lenient members: anything but a readable value leaves `target` as it is.
inline void lenientFiniteNumber(const Json& object, std::string_view key, double& target) {
    if (const Json* v = member(object, key)) {
        if (auto n = finiteNumber(*v)) target = *n;
    }
}

// Counted members: a present value that is not a finite number becomes 0 and counts one
// loss; a missing key leaves `target` as it is.
inline void countedFiniteNumber(const Json& object, std::string_view key, double& target, std::int64_t& lossCount) {
    const Json* v = member(object, key);
    if (!v) return;
    if (auto n = finiteNumber(*v)) {
        target = *n;
    } else {
        target = 0;
        ++lossCount;
    }
}

inline void lenientBool(const Json& object, std::string_view key, bool& target) {
    if (const Json* v = member(object, key)) {
        if (auto b = boolean(*v)) target = *b;
    }
}

} // namespace jsonread

} // namespace vesk
