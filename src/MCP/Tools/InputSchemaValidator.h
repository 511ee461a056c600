#pragma once
// Closes published object schemas (no object accepts properties it does not declare)
// and checks tool arguments against a small fixed subset of JSON Schema: type, enum,
// minimum, maximum, required, properties and additionalProperties false. Other
// keywords are ignored. A violation is one plain message for the first problem found.

#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"

namespace vesk::mcp {

namespace MCPInputSchemaValidator {

// The root schema always ends up closed; nested schemas are closed when they declare
// an object (type, properties, required or an additionalProperties key).
json::Value closingPublishedObjectSchemas(const json::Value& schema);

// Nothing when `arguments` (an object) satisfies `schema`, else the message of the
// first violation, with paths starting at "arguments".
std::optional<std::string> violation(const json::Value& arguments, const json::Value& schema);

// Exact equality of JSON values: the same kind and the same content, so the integer 1
// is not the number 1.0 (the library's own == finds them equal).
bool exactlyEqual(const json::Value& a, const json::Value& b);

// A numeric bound as messages show it: an integer in decimal, a non-integer number as
// the shortest text that reads back the same, with ".0" for whole values.
std::string boundText(const json::Value& bound);

} // namespace MCPInputSchemaValidator

} // namespace vesk::mcp
