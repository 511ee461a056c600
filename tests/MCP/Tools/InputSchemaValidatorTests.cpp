#include <gtest/gtest.h>

#include "MCP/Tools/InputSchemaValidator.h"

namespace vesk::mcp {
namespace {

// The parse result is dereferenced unchecked, so every literal in these tables must be valid JSON.
json::Value parsedJson(const char* text) { return *json::parse(text); }

// A message is "arguments" plus a dotted path to the offending value, then the reason. An unknown
// property is reported at the object's own path.
TEST(InputSchemaValidator, ReportsTheFirstViolation) {
    const char* nameSchema = R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})";
    struct Row {
        const char* name;
        const char* schema;
        const char* arguments;
        std::optional<std::string> expected;
    };
    // The rows pin these rules. Null counts as present for required. Integer refuses any number
    // written with a fraction or decimal point, even 3.0. Type names are case-sensitive, and an
    // unknown name or empty list constrains nothing. A type list prints as "string, number, or
    // null" with repeats dropped. Bounds are inclusive, and large integers compare exactly, so
    // 9007199254740993 exceeds 9007199254740992. Enum matches exact JSON values, so 1.0 is not 1.
    // Properties are checked in sorted key order. Array items are never checked.
    const std::vector<Row> rows = {
        {"missing required", nameSchema, "{}", "arguments.name: required property is missing"},
        {"null counts as present but has the wrong type", nameSchema, R"({"name":null})",
         "arguments.name: expected string, got null"},
        {"integer refuses 1.5", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":1.5})",
         "arguments.n: expected integer, got number"},
        {"integer refuses 3.0", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":3.0})",
         "arguments.n: expected integer, got number"},
        {"string or null passes null", R"({"properties":{"n":{"type":["string","null"]}}})", R"({"n":null})",
         std::nullopt},
        {"two types", R"({"properties":{"n":{"type":["string","null"]}}})", R"({"n":7})",
         "arguments.n: expected string or null, got number"},
        {"three types", R"({"properties":{"n":{"type":["string","number","null","string"]}}})", R"({"n":true})",
         "arguments.n: expected string, number, or null, got boolean"},
        {"capitalised type is no constraint", R"({"properties":{"n":{"type":"Integer"}}})", R"({"n":"x"})",
         std::nullopt},
        {"empty type list is no constraint", R"({"properties":{"n":{"type":[]}}})", R"({"n":"x"})", std::nullopt},
        {"maximum 1 against 1.2", R"({"properties":{"n":{"maximum":1}}})", R"({"n":1.2})",
         "arguments.n: must be less than or equal to 1"},
        {"maximum 1.0 reads 1.0", R"({"properties":{"n":{"maximum":1.0}}})", R"({"n":2})",
         "arguments.n: must be less than or equal to 1.0"},
        {"minimum 0.25", R"({"properties":{"n":{"minimum":0.25}}})", R"({"n":0})",
         "arguments.n: must be greater than or equal to 0.25"},
        {"inclusive minimum", R"({"properties":{"n":{"minimum":1}}})", R"({"n":1})", std::nullopt},
        {"large integers compare exactly", R"({"properties":{"n":{"maximum":9007199254740992}}})",
         R"({"n":9007199254740993})", "arguments.n: must be less than or equal to 9007199254740992"},
        {"enum refuses 1.0", R"({"properties":{"n":{"enum":[1,2]}}})", R"({"n":1.0})",
         "arguments.n: expected a published enum value, got number"},
        {"enum takes 2", R"({"properties":{"n":{"enum":[1,2]}}})", R"({"n":2})", std::nullopt},
        {"enum compares arrays exactly", R"({"properties":{"n":{"enum":[[1,"a"]]}}})", R"({"n":[1.0,"a"]})",
         "arguments.n: expected a published enum value, got array"},
        {"key that is not a plain name", R"({"properties":{"my-key":{"type":"string"}}})", R"({"my-key":1})",
         "arguments.<property>: expected string, got number"},
        {"nested path", R"({"properties":{"target":{"properties":{"index":{"type":"integer"}}}}})",
         R"({"target":{"index":"x"}})", "arguments.target.index: expected integer, got string"},
        {"first in sorted key order", R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})",
         R"({"b":1,"a":1})", "arguments.a: expected string, got number"},
        {"unknown property", R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"zz":2})",
         "arguments: unknown property is not allowed"},
        {"required with a non-string is ignored", R"({"required":["a",1]})", "{}", std::nullopt},
        {"array items never validated", R"({"properties":{"l":{"type":"array","items":{"type":"string"}}}})",
         R"({"l":[1,2]})", std::nullopt},
        {"non-object schema accepts all", "true", R"({"x":1})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // violation takes the arguments first and the schema second, and returns nullopt when
        // nothing is wrong.
        EXPECT_EQ(MCPInputSchemaValidator::violation(parsedJson(row.arguments), parsedJson(row.schema)), row.expected);
    }
}

TEST(InputSchemaValidator, ClosesObjectSchemas) {
    struct Row {
        const char* name;
        const char* schema;
        const char* closed;
    };
    // The root object schema is always closed. So is a property schema that looks like an object:
    // a type list naming object, a required list, or an existing additionalProperties true, which
    // is replaced. String properties and array items stay open, and a non-object schema comes back
    // unchanged.
    const std::vector<Row> rows = {
        {"empty root", "{}", R"({"additionalProperties":false})"},
        {"nested string stays open", R"({"properties":{"s":{"type":"string"}}})",
         R"({"properties":{"s":{"type":"string"}},"additionalProperties":false})"},
        {"nested true replaced", R"({"properties":{"o":{"additionalProperties":true}}})",
         R"({"properties":{"o":{"additionalProperties":false}},"additionalProperties":false})"},
        {"nested object type closed", R"({"properties":{"o":{"type":["null","object"]}}})",
         R"({"properties":{"o":{"type":["null","object"],"additionalProperties":false}},"additionalProperties":false})"},
        {"nested required closed", R"({"properties":{"o":{"required":[]}}})",
         R"({"properties":{"o":{"required":[],"additionalProperties":false}},"additionalProperties":false})"},
        {"array items left open", R"({"properties":{"l":{"type":"array","items":{"type":"object"}}}})",
         R"({"properties":{"l":{"type":"array","items":{"type":"object"}}},"additionalProperties":false})"},
        {"not an object", "7", "7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MCPInputSchemaValidator::closingPublishedObjectSchemas(parsedJson(row.schema)), parsedJson(row.closed));
    }
}

TEST(InputSchemaValidator, ClosedSchemaRefusesAnExtraArgument) {
    // Closing and validating together: once closed, the schema refuses an argument it does not
    // list.
    const auto closed = MCPInputSchemaValidator::closingPublishedObjectSchemas(
        parsedJson(R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})"));
    EXPECT_EQ(MCPInputSchemaValidator::violation(parsedJson(R"({"name":"a","extra":1})"), closed),
              "arguments: unknown property is not allowed");
}

TEST(InputSchemaValidator, BoundTexts) {
    // An integral double keeps a trailing .0 so it reads differently from an integer. 0.1 prints
    // in short form rather than with long binary rounding digits.
    EXPECT_EQ(MCPInputSchemaValidator::boundText(json::Value(1.0)), "1.0");
    EXPECT_EQ(MCPInputSchemaValidator::boundText(json::Value(0.25)), "0.25");
    EXPECT_EQ(MCPInputSchemaValidator::boundText(json::Value(-3)), "-3");
    EXPECT_EQ(MCPInputSchemaValidator::boundText(json::Value(0.1)), "0.1");
}

} // namespace
} // namespace vesk::mcp
