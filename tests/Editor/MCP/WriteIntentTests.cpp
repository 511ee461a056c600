// The write tools' parser, summaries, preparation check and result parts, as tables.

#include <gtest/gtest.h>

#include "Editor/MCP/VeskMCPWrite.h"

namespace vesk::editor_mcp {
namespace {

// Every row's arguments are well-formed JSON literals, so the parse result is unwrapped at once
// and the parser under test always receives an already parsed value rather than text.
json::Value intentArgs(const char* text) { return json::parse(text).value(); }

// A row sets either intent or error; the loop looks at intent first, so a row that sets intent has
// its error ignored.
struct ParseRow {
    std::string tool;
    std::string arguments;
    std::optional<WriteIntent> intent;
    std::optional<AdapterError> error;
};

// The order of the error rows pins the order of the checks. set_adjustment reports a missing value
// before it looks up the name. set_mask_adjustment looks up the name before it reads the index.
// combine_masks reads the index before the kind, and the kind before the op.
TEST(VeskMCPWriteParse, Table) {
    // The expected messages splice this list in twice, once in parentheses after "missing string
    // 'kind'" and once after "kind must be one of:". Adding, removing or reordering a mask kind
    // changes both texts here.
    const std::string kinds = "radial, brush, linear, subject, luminance, color, person, face";
    // Empty strings for id and name count as absent, and a numeric id is refused rather than
    // converted. Strength defaults to 1. It must be a JSON number in [0, 1], so "1", null, 1.01
    // and -0.1 fail while 0 and -0.0 pass. Names, kinds, ops and tool names are case-sensitive. An
    // index must be a JSON integer, so 1.5, 1.0 and "1" fail, and -1 fails with its own message.
    // Extra arguments to undo are ignored.
    const std::vector<ParseRow> rows = {
        {"apply_preset", R"({"id":"","name":""})", std::nullopt,
         AdapterError::badArgument("apply_preset needs an 'id' or a 'name'")},
        {"apply_preset", R"({"id":5,"name":null})", std::nullopt,
         AdapterError::badArgument("apply_preset needs an 'id' or a 'name'")},
        {"apply_preset", R"({"name":"Warm","strength":1})", WriteIntent::applyPreset(std::nullopt, "Warm", 1.0),
         std::nullopt},
        {"apply_preset", R"({"name":"Warm"})", WriteIntent::applyPreset(std::nullopt, "Warm", 1.0), std::nullopt},
        {"apply_preset", R"({"id":"abc","strength":0})", WriteIntent::applyPreset("abc", std::nullopt, 0.0),
         std::nullopt},
        {"apply_preset", R"({"id":"abc","strength":-0.0})", WriteIntent::applyPreset("abc", std::nullopt, -0.0),
         std::nullopt},
        {"apply_preset", R"({"name":"Warm","strength":"1"})", std::nullopt,
         AdapterError::badArgument("strength must be a finite number in the range [0, 1]")},
        {"apply_preset", R"({"name":"Warm","strength":1.01})", std::nullopt,
         AdapterError::badArgument("strength must be a finite number in the range [0, 1]")},
        {"apply_preset", R"({"name":"Warm","strength":-0.1})", std::nullopt,
         AdapterError::badArgument("strength must be a finite number in the range [0, 1]")},
        {"apply_preset", R"({"name":"Warm","strength":null})", std::nullopt,
         AdapterError::badArgument("strength must be a finite number in the range [0, 1]")},
        {"set_adjustment", R"({"value":1})", std::nullopt, AdapterError::badArgument("missing string 'name'")},
        {"set_adjustment", R"({"name":"nope"})", std::nullopt, AdapterError::badArgument("missing number 'value'")},
        {"set_adjustment", R"({"name":"nope","value":1})", std::nullopt, AdapterError::unknownAdjustment("nope")},
        {"set_adjustment", R"({"name":"ExposureEV","value":1})", std::nullopt,
         AdapterError::unknownAdjustment("ExposureEV")},
        {"set_adjustment", R"({"name":"exposureEV","value":3})", WriteIntent::setAdjustment("exposureEV", 3.0),
         std::nullopt},
        {"set_adjustment", R"({"name":"monochrome","value":0.5})", WriteIntent::setAdjustment("monochrome", 0.5),
         std::nullopt},
        {"set_mask_adjustment", R"({"name":"nope"})", std::nullopt, AdapterError::badArgument("missing number 'value'")},
        {"set_mask_adjustment", R"({"name":"nope","value":1})", std::nullopt, AdapterError::unknownAdjustment("nope")},
        {"set_mask_adjustment", R"({"index":1.5,"name":"dehaze","value":1})", std::nullopt,
         AdapterError::badArgument("missing integer 'index'")},
        {"set_mask_adjustment", R"({"index":1.0,"name":"dehaze","value":1})", std::nullopt,
         AdapterError::badArgument("missing integer 'index'")},
        {"set_mask_adjustment", R"({"index":"1","name":"dehaze","value":1})", std::nullopt,
         AdapterError::badArgument("missing integer 'index'")},
        {"set_mask_adjustment", R"({"index":-1,"name":"dehaze","value":1})", std::nullopt,
         AdapterError::badArgument("index must be >= 0")},
        {"set_mask_adjustment", R"({"index":2,"name":"dehaze","value":-0.5})",
         WriteIntent::setMaskAdjustment(2, "dehaze", -0.5), std::nullopt},
        {"remove_mask", R"({})", std::nullopt, AdapterError::badArgument("missing integer 'index'")},
        {"remove_mask", R"({"index":0})", WriteIntent::removeMask(0), std::nullopt},
        {"add_mask", R"({})", std::nullopt, AdapterError::badArgument("missing string 'kind' (one of: " + kinds + ")")},
        {"add_mask", R"({"kind":"Radial"})", std::nullopt, AdapterError::badArgument("kind must be one of: " + kinds)},
        {"add_mask", R"({"kind":"face"})", WriteIntent::addMask(StoredMaskKind::face), std::nullopt},
        {"combine_masks", R"({"index":0,"kind":"Radial","op":"union"})", std::nullopt,
         AdapterError::badArgument("kind must be one of: " + kinds)},
        {"combine_masks", R"({"index":0,"kind":"radial","op":"Union"})", std::nullopt,
         AdapterError::badArgument("op must be union, intersect, or subtract")},
        {"combine_masks", R"({"index":0,"kind":"radial"})", std::nullopt,
         AdapterError::badArgument("missing string 'op' (union, intersect, or subtract)")},
        {"combine_masks", R"({"kind":"nope"})", std::nullopt, AdapterError::badArgument("missing integer 'index'")},
        {"combine_masks", R"({"index":1,"kind":"radial","op":"subtract"})",
         WriteIntent::combineMasks(1, StoredMaskKind::radial, MaskOp::subtract), std::nullopt},
        {"undo", R"({"anything":[1,2]})", WriteIntent::undo(), std::nullopt},
        {"redo", R"({})", WriteIntent::redo(), std::nullopt},
        {"get_recipe", R"({})", std::nullopt, AdapterError::unknownTool("get_recipe")},
        {"Undo", R"({})", std::nullopt, AdapterError::unknownTool("Undo")},
    };
    for (const ParseRow& row : rows) {
        // The rows have no names, so each failure is labelled with the tool and the raw argument
        // text.
        SCOPED_TRACE(row.tool + " " + row.arguments);
        auto parsed = VeskMCPWrite::parse(row.tool, intentArgs(row.arguments.c_str()));
        if (row.intent) {
            // ASSERT returns from the whole test, so the first row that parses unexpectedly stops
            // the remaining rows, and *parsed is never read on a failed result. The streamed
            // description shows which error came back instead.
            ASSERT_TRUE(parsed) << parsed.error().description();
            EXPECT_EQ(*parsed, *row.intent);
        } else {
            ASSERT_FALSE(parsed);
            // The error must equal the one the same AdapterError factory builds with the same
            // text, so the exact wording of each message is part of what the table pins.
            EXPECT_EQ(parsed.error(), *row.error);
        }
    }
}

// The four mask tools are both mask writes and recipe writes. The other four writes are recipe
// writes but not mask writes, and each is also photo-scoped.
TEST(VeskMCPWriteParse, ToolClasses) {
    for (const char* tool : {"add_mask", "remove_mask", "set_mask_adjustment", "combine_masks"}) {
        EXPECT_TRUE(VeskMCPWrite::isMaskWrite(tool)) << tool;
        EXPECT_TRUE(VeskMCPWrite::isRecipeWrite(tool)) << tool;
    }
    for (const char* tool : {"apply_preset", "set_adjustment", "undo", "redo"}) {
        EXPECT_FALSE(VeskMCPWrite::isMaskWrite(tool)) << tool;
        EXPECT_TRUE(VeskMCPWrite::isRecipeWrite(tool)) << tool;
        EXPECT_TRUE(VeskMCPWrite::isPhotoScopedWrite(tool)) << tool;
    }
    // Among mask tools the classes split: add_mask is photo-scoped but remove_mask is not, and
    // combine_masks is an indexed mask write while add_mask is not.
    EXPECT_TRUE(VeskMCPWrite::isPhotoScopedWrite("add_mask"));
    EXPECT_FALSE(VeskMCPWrite::isPhotoScopedWrite("remove_mask"));
    EXPECT_TRUE(VeskMCPWrite::isIndexedMaskWrite("combine_masks"));
    EXPECT_FALSE(VeskMCPWrite::isIndexedMaskWrite("add_mask"));
    // Tool names match exactly: read tools, a capitalised "Undo" and "undo " with a trailing space
    // are all outside the recipe writes.
    for (const char* tool : {"get_recipe", "list_masks", "Undo", "undo "}) EXPECT_FALSE(VeskMCPWrite::isRecipeWrite(tool));
}

TEST(VeskMCPWriteSummary, Sentences) {
    // Only the last path component reaches the sentence: "/Photos/IMG_0042.CR3" shows as
    // IMG_0042.CR3.
    const std::optional<std::string> path = std::string("/Photos/IMG_0042.CR3");
    // A preset is named by its name, else its id, else the literal word "preset". A value the
    // adjustment's range moves is shown as the stored value plus "(asked …)". For example,
    // exposureEV 20 becomes "2 (asked 20)", and contrast 1e300 becomes "1 (asked 1e+300)". Numbers
    // print without a trailing ".0", so strength 1 shows as "1".
    const std::vector<std::pair<WriteIntent, std::string>> rows = {
        {WriteIntent::applyPreset(std::nullopt, "Warm", 0.5), "Apply preset Warm on IMG_0042.CR3 at strength 0.5"},
        {WriteIntent::applyPreset("ID", "Warm", 1), "Apply preset Warm on IMG_0042.CR3 at strength 1"},
        {WriteIntent::applyPreset("ID", std::nullopt, 0), "Apply preset ID on IMG_0042.CR3 at strength 0"},
        {WriteIntent::applyPreset(std::nullopt, std::nullopt, 0), "Apply preset preset on IMG_0042.CR3 at strength 0"},
        {WriteIntent::setAdjustment("exposureEV", 20.0), "Set exposureEV to 2 (asked 20) on IMG_0042.CR3"},
        {WriteIntent::setAdjustment("contrast", -0.35), "Set contrast to -0.35 on IMG_0042.CR3"},
        {WriteIntent::setAdjustment("contrast", 1e300), "Set contrast to 1 (asked 1e+300) on IMG_0042.CR3"},
        {WriteIntent::addMask(StoredMaskKind::luminance), "Add luminance mask on IMG_0042.CR3"},
        {WriteIntent::removeMask(2), "Remove mask 2 on IMG_0042.CR3"},
        {WriteIntent::setMaskAdjustment(0, "dehaze", 0.25), "Set mask 0 dehaze to 0.25 on IMG_0042.CR3"},
        {WriteIntent::combineMasks(1, StoredMaskKind::radial, MaskOp::subtract),
         "Combine mask 1 with radial using subtract on IMG_0042.CR3"},
        {WriteIntent::undo(), "Undo last change on IMG_0042.CR3"},
        {WriteIntent::redo(), "Redo last change on IMG_0042.CR3"},
    };
    for (const auto& [intent, sentence] : rows) EXPECT_EQ(VeskMCPWrite::summary(intent, path), sentence);
    // Without a path the sentence ends with "on photo", the same fallback displayFilename gives.
    EXPECT_EQ(VeskMCPWrite::summary(WriteIntent::removeMask(2), std::nullopt), "Remove mask 2 on photo");
    EXPECT_EQ(VeskMCPWrite::summary(WriteIntent::setAdjustment("tint", 0.5), std::nullopt), "Set tint to 0.5 on photo");
}

// The sentence is every entry's detail for the call: it names the value the write
// stores, and the one asked only when the adjustment's range moved it.
TEST(VeskMCPWriteSummary, NamesTheValueWrittenAndTheAskedOneWhenTheRangeMovedIt) {
    // These rows pin the ranges that show through the sentences. exposureEV is held to [-2, 2],
    // sharpenRadius is at least 0.5, monochrome is at most 1, and a mask's dehaze is at least -1.
    // Values on a bound, such as exposureEV 2 and sharpenRadius 0.5, get no "(asked …)" note. -0
    // is written as 0 without a note, so a change of sign alone does not count as moved. 0.1 + 0.2
    // prints with every digit needed to round-trip.
    const std::vector<std::pair<WriteIntent, std::string>> rows = {
        {WriteIntent::setAdjustment("exposureEV", 1e308), "Set exposureEV to 2 (asked 1e+308) on a.dng"},
        {WriteIntent::setAdjustment("exposureEV", -2.5), "Set exposureEV to -2 (asked -2.5) on a.dng"},
        {WriteIntent::setAdjustment("sharpenRadius", 0.1), "Set sharpenRadius to 0.5 (asked 0.1) on a.dng"},
        {WriteIntent::setAdjustment("monochrome", 1.5), "Set monochrome to 1 (asked 1.5) on a.dng"},
        {WriteIntent::setMaskAdjustment(3, "dehaze", -7), "Set mask 3 dehaze to -1 (asked -7) on a.dng"},
        // Taken as asked: within the range, on its bounds, and -0 stored as 0.
        {WriteIntent::setAdjustment("exposureEV", 2), "Set exposureEV to 2 on a.dng"},
        {WriteIntent::setAdjustment("sharpenRadius", 0.5), "Set sharpenRadius to 0.5 on a.dng"},
        {WriteIntent::setAdjustment("sharpness", -0.0), "Set sharpness to 0 on a.dng"},
        {WriteIntent::setAdjustment("tint", 0.1 + 0.2), "Set tint to 0.30000000000000004 on a.dng"},
        {WriteIntent::setMaskAdjustment(0, "dehaze", 0.25), "Set mask 0 dehaze to 0.25 on a.dng"},
    };
    // The path is passed as a std::string that converts to the optional parameter, and only
    // "a.dng" appears in the sentences.
    for (const auto& [intent, sentence] : rows)
        EXPECT_EQ(VeskMCPWrite::summary(intent, std::string("/p/a.dng")), sentence);
}

TEST(VeskMCPWriteSummary, DisplayFilenameAndNumbers) {
    // A missing path, an empty one and "/" all fall back to "photo", so a name is shown only when
    // the last component is non-empty.
    EXPECT_EQ(VeskMCPWrite::displayFilename(std::nullopt), "photo");
    EXPECT_EQ(VeskMCPWrite::displayFilename(std::string("/Photos/IMG_0042.CR3")), "IMG_0042.CR3");
    EXPECT_EQ(VeskMCPWrite::displayFilename(std::string("")), "photo");
    EXPECT_EQ(VeskMCPWrite::displayFilename(std::string("/")), "photo");
    // Whole values print without a decimal point, -0 prints as "0", and other values use the
    // shortest digits that round-trip. The last case is the lowest value a 64-bit signed integer
    // holds, still printed in full with no exponent.
    EXPECT_EQ(VeskMCPWrite::number(1.0), "1");
    EXPECT_EQ(VeskMCPWrite::number(-20.0), "-20");
    EXPECT_EQ(VeskMCPWrite::number(-0.0), "0");
    EXPECT_EQ(VeskMCPWrite::number(0.35), "0.35");
    EXPECT_EQ(VeskMCPWrite::number(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(VeskMCPWrite::number(-9223372036854775808.0), "-9223372036854775808");
}

// Each step of prepare fails in its own way. A consent refusal is an MCPPreflightRejection, bad
// arguments give an AdapterError in the same variant, and success yields the summary sentence.
TEST(VeskMCPWritePrepare, ConsentThenArgumentsThenSummary) {
    // With the flag false, remove_mask is refused with reason "consent-masks" even though its
    // empty arguments would also fail to parse. The consent check therefore comes before parsing.
    auto consent = VeskMCPWrite::prepare("remove_mask", json::Value::object(), std::nullopt, false);
    ASSERT_FALSE(consent);
    ASSERT_TRUE(std::holds_alternative<mcp::MCPPreflightRejection>(consent.error()));
    EXPECT_EQ(std::get<mcp::MCPPreflightRejection>(consent.error()).reason, "consent-masks");

    // A read tool passes even without consent and yields "args:" followed by the number of
    // top-level argument keys, here 3.
    auto readTool = VeskMCPWrite::prepare("get_recipe", intentArgs(R"({"a":1,"b":2,"c":3})"), std::nullopt, false);
    ASSERT_TRUE(readTool);
    EXPECT_EQ(*readTool, "args:3");

    // With consent given, the arguments are checked next, and the parser's own error comes back
    // unchanged.
    auto bad = VeskMCPWrite::prepare("set_adjustment", intentArgs(R"({"name":"exposureEV"})"), std::nullopt, true);
    ASSERT_FALSE(bad);
    ASSERT_TRUE(std::holds_alternative<AdapterError>(bad.error()));
    EXPECT_EQ(std::get<AdapterError>(bad.error()), AdapterError::badArgument("missing number 'value'"));

    // When both checks pass, the result is exactly the summary sentence for the parsed intent and
    // path.
    auto good = VeskMCPWrite::prepare("add_mask", intentArgs(R"({"kind":"radial"})"), std::string("/p/a.dng"), true);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "Add radial mask on a.dng");
}

// The action is the tool name. The target prefers the resolved preset name ("Warm Look" over
// "Warm"), then the id, then "preset". Mask targets read "index.name" and "index+kind:op", and
// undo and redo target "recipe". The value is the strength or the adjustment value, the index as a
// double for remove_mask (3 becomes 3.0), and absent for add, combine, undo and redo.
TEST(VeskMCPWriteResultParts, Table) {
    struct Row {
        WriteIntent intent;
        std::optional<std::string> resolved;
        std::string action, target;
        std::optional<double> value;
    };
    const std::vector<Row> rows = {
        {WriteIntent::applyPreset("ID", "Warm", 0.5), std::string("Warm Look"), "apply_preset", "Warm Look", 0.5},
        {WriteIntent::applyPreset("ID", std::nullopt, 1), std::nullopt, "apply_preset", "ID", 1.0},
        {WriteIntent::applyPreset(std::nullopt, std::nullopt, 1), std::nullopt, "apply_preset", "preset", 1.0},
        {WriteIntent::setAdjustment("tint", 0.2), std::nullopt, "set_adjustment", "tint", 0.2},
        {WriteIntent::addMask(StoredMaskKind::person), std::nullopt, "add_mask", "person", std::nullopt},
        {WriteIntent::removeMask(3), std::nullopt, "remove_mask", "3", 3.0},
        {WriteIntent::setMaskAdjustment(0, "dehaze", 0.1), std::nullopt, "set_mask_adjustment", "0.dehaze", 0.1},
        {WriteIntent::combineMasks(1, StoredMaskKind::radial, MaskOp::subtract), std::nullopt, "combine_masks",
         "1+radial:subtract", std::nullopt},
        {WriteIntent::undo(), std::nullopt, "undo", "recipe", std::nullopt},
        {WriteIntent::redo(), std::nullopt, "redo", "recipe", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action + " " + row.target);
        EXPECT_EQ(VeskMCPWrite::action(row.intent), row.action);
        // Only target receives the resolved name; action and value depend on the intent alone.
        EXPECT_EQ(VeskMCPWrite::target(row.intent, row.resolved), row.target);
        EXPECT_EQ(VeskMCPWrite::value(row.intent), row.value);
    }
}

} // namespace
} // namespace vesk::editor_mcp
