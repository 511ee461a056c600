/*
 * Checks tool-call arguments against a subset of JSON Schema, and closes published schemas against
 * unknown properties. The subset is type, enum, minimum, maximum, required, properties and
 * additionalProperties. violation walks the arguments and schema together from the root path
 * "arguments" and returns the first failure as a path and a message, or nothing when they pass.
 * closingPublishedObjectSchemas sets additionalProperties false on each object-like schema it
 * reaches. exactlyEqual, compareNumbers and boundText keep integers and non-integer numbers
 * distinct, both when matching enum values and when reporting bounds.
 */
#include "MCP/Tools/InputSchemaValidator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vesk::mcp::MCPInputSchemaValidator {

namespace {

enum class SchemaType { string, number, integer, boolean, null, array, object };

// The order must match SchemaType, because schemaTypeFromRaw turns an index here into the enum
// value, and expectedDescription turns it back.
constexpr std::array<const char*, 7> kSchemaTypeNames{"string", "number", "integer", "boolean",
                                                      "null",   "array",  "object"};

std::optional<SchemaType> schemaTypeFromRaw(const std::string& raw) {
    for (std::size_t i = 0; i < kSchemaTypeNames.size(); ++i)
        if (raw == kSchemaTypeNames[i]) return SchemaType(i);
    return std::nullopt;
}

// "type" as a list, or nothing when it imposes no constraint.
std::optional<std::vector<SchemaType>> schemaTypes(const json::Value& schema) {
    // A missing "type", an unknown name or a non-string element imposes no type check at all,
    // rather than a failing one. Duplicate names are kept once, so ["string","string"] reads as
    // just "string".
    auto it = schema.find("type");
    if (it == schema.end()) return std::nullopt;
    if (it->is_string()) {
        auto type = schemaTypeFromRaw(it->get<std::string>());
        if (!type) return std::nullopt;
        return std::vector<SchemaType>{*type};
    }
    if (!it->is_array() || it->empty()) return std::nullopt;
    std::vector<SchemaType> types;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        auto type = schemaTypeFromRaw(element.get<std::string>());
        if (!type) return std::nullopt;
        if (std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
    }
    return types;
}

std::optional<std::vector<std::string>> propertyNames(const json::Value& schema) {
    // A "required" list with any non-string element is ignored whole.
    auto it = schema.find("required");
    if (it == schema.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        names.push_back(element.get<std::string>());
    }
    return names;
}

// Recursion follows only "properties", so the item schemas of arrays are left open. An existing
// additionalProperties, even true, is overwritten with false. For example,
// {"type":"object","properties":{"a":{"type":"string"}}} closes the root, but not "a", which is
// not object-like.
json::Value closeObjectSchemas(const json::Value& schema, bool isRoot) {
    if (!schema.is_object()) return schema;
    json::Value closed = schema;
    bool hadProperties = false;
    auto properties = closed.find("properties");
    if (properties != closed.end() && properties->is_object()) {
        hadProperties = true;
        for (auto& [key, child] : properties->items()) child = closeObjectSchemas(child, false);
    }
    // The root is always closed, even without "type":"object".
    bool objectLike = isRoot || hadProperties || propertyNames(closed).has_value() ||
                      closed.contains("additionalProperties");
    if (auto types = schemaTypes(closed)) {
        if (std::find(types->begin(), types->end(), SchemaType::object) != types->end()) objectLike = true;
    }
    if (objectLike) closed["additionalProperties"] = false;
    return closed;
}

// Every other JSON type falls to "null".
const char* kindOf(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::boolean:
        return "boolean";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float:
        return "number";
    case json::Value::value_t::string:
        return "string";
    case json::Value::value_t::binary:
        return "data";
    case json::Value::value_t::array:
        return "array";
    case json::Value::value_t::object:
        return "object";
    default:
        return "null";
    }
}

bool matches(const json::Value& value, SchemaType type) {
    switch (type) {
    case SchemaType::string:
        return value.is_string();
    case SchemaType::number:
        return value.is_number();
    case SchemaType::integer:
        // A float such as 2.0 does not satisfy "integer", because only the JSON value's stored
        // kind is checked.
        return value.is_number_integer();
    case SchemaType::boolean:
        return value.is_boolean();
    case SchemaType::null:
        return value.is_null();
    case SchemaType::array:
        return value.is_array();
    case SchemaType::object:
        return value.is_object();
    }
    return false;
}

// schemaTypes never yields an empty list, so types[0] exists. For example, three types read
// "string, number, or null".
std::string expectedDescription(const std::vector<SchemaType>& types) {
    auto name = [](SchemaType t) { return std::string(kSchemaTypeNames[std::size_t(t)]); };
    if (types.size() == 1) return name(types[0]);
    if (types.size() == 2) return name(types[0]) + " or " + name(types[1]);
    std::string out;
    for (std::size_t i = 0; i + 1 < types.size(); ++i) out += name(types[i]) + ", ";
    return out + "or " + name(types.back());
}

std::string propertyPath(const std::string& parent, const std::string& key) {
    // A key with any other character, or an empty key, is written as "<property>". For example,
    // "user_id" gives "arguments.user_id", and "first name" gives "arguments.<property>".
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    return plain ? parent + "." + key : parent + ".<property>";
}

// -1, 0 or 1 for two integers of either signedness, exactly.
int compareIntegers(const json::Value& a, const json::Value& b) {
    // The sign is decided first, so an unsigned value above INT64_MAX is never read as int64. For
    // example, -1 against 2^63 returns -1 at the sign test.
    const bool aNeg = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool bNeg = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (aNeg != bNeg) return aNeg ? -1 : 1;
    if (aNeg) {
        const auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// -1, 0 or 1; an integer meets a non-integer number as a double.
int compareNumbers(const json::Value& a, const json::Value& b) {
    // For example, 3 and 3.0 compare equal here, even though exactlyEqual keeps them apart.
    if (a.is_number_integer() && b.is_number_integer()) return compareIntegers(a, b);
    const double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<std::string> validate(const json::Value& value, const json::Value& schema, const std::string& path) {
    // A non-object schema, such as true, accepts any value.
    if (!schema.is_object()) return std::nullopt;
    // The checks run in a fixed order: type, enum, bounds, required, properties, then unknown
    // keys. The first failure is the one returned.
    if (auto types = schemaTypes(schema)) {
        const bool any = std::any_of(types->begin(), types->end(), [&](SchemaType t) { return matches(value, t); });
        if (!any) return path + ": expected " + expectedDescription(*types) + ", got " + kindOf(value);
    }
    if (auto it = schema.find("enum"); it != schema.end() && it->is_array()) {
        // Matching uses exactlyEqual, so an argument of 1 does not satisfy an enum listing 1.0.
        const bool found = std::any_of(it->begin(), it->end(), [&](const json::Value& e) { return exactlyEqual(value, e); });
        if (!found) return path + ": expected a published enum value, got " + kindOf(value);
    }
    if (value.is_number()) {
        // Bounds apply only when both the value and the bound are numbers. A string argument skips
        // them.
        if (auto it = schema.find("minimum"); it != schema.end() && it->is_number() && compareNumbers(value, *it) < 0)
            return path + ": must be greater than or equal to " + boundText(*it);
        if (auto it = schema.find("maximum"); it != schema.end() && it->is_number() && compareNumbers(value, *it) > 0)
            return path + ": must be less than or equal to " + boundText(*it);
    }
    if (value.is_object()) {
        if (auto required = propertyNames(schema)) {
            // Names are checked in the order the schema lists them, so the first missing one is
            // reported.
            for (const auto& name : *required)
                if (!value.contains(name)) return propertyPath(path, name) + ": required property is missing";
        }
        const json::Value empty = json::Value::object();
        auto propertiesIt = schema.find("properties");
        const json::Value& properties =
            propertiesIt != schema.end() && propertiesIt->is_object() ? *propertiesIt : empty;
        // The object keeps its keys sorted by bytes, the order the checks take.
        for (const auto& [key, childSchema] : properties.items()) {
            auto entry = value.find(key);
            if (entry == value.end()) continue;
            // A nested failure is returned as it is, with its longer path.
            if (auto nested = validate(*entry, childSchema, propertyPath(path, key))) return nested;
        }
        // Only a literal false rejects unknown keys. If "properties" is absent, the empty object
        // stands in, so any key at all is rejected.
        if (auto it = schema.find("additionalProperties"); it != schema.end() && it->is_boolean() && !it->get<bool>()) {
            for (const auto& [key, unused] : value.items())
                if (!properties.contains(key)) return path + ": unknown property is not allowed";
        }
    }
    return std::nullopt;
}

} // namespace

// Root is true so that the top-level arguments schema is always closed.
json::Value closingPublishedObjectSchemas(const json::Value& schema) { return closeObjectSchemas(schema, true); }

std::optional<std::string> violation(const json::Value& arguments, const json::Value& schema) {
    return validate(arguments, schema, "arguments");
}

bool exactlyEqual(const json::Value& a, const json::Value& b) {
    // Integers compare exactly across signedness. A float equals only a float, so 1 and 1.0 are
    // unequal.
    if (a.is_number_integer() && b.is_number_integer()) return compareIntegers(a, b) == 0;
    if (a.is_number_float() || b.is_number_float()) {
        return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!exactlyEqual(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Equal sizes plus every key of a found in b means both objects have the same keys.
        if (a.size() != b.size()) return false;
        for (const auto& [key, child] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !exactlyEqual(child, *other)) return false;
        }
        return true;
    }
    // What remains here is strings, booleans and null, which compare by value.
    return a == b;
}

std::string boundText(const json::Value& bound) {
    // An integer bound prints as its digits. For example, 2.5 prints as "2.5" and 2.0 as "2.0".
    if (bound.is_number_integer()) return bound.dump();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, bound.get<double>());
    std::string text(buffer, result.ptr);
    // to_chars writes a whole double without a point ("1"); a bound that was a
    // non-integer number in the schema keeps reading as one.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

} // namespace vesk::mcp::MCPInputSchemaValidator
