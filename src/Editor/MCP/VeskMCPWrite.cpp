/*
 * Turns a write tool's name and JSON arguments into a WriteIntent, and renders an intent back as
 * the sentence, action, target and value that the host shows and records. Three name tables
 * classify the tools. The mask table is checked in prepare against the mask-write switch before
 * any argument is read. parse sends each tool to a small parser that refuses with an AdapterError
 * naming the expected shape; an unknown tool yields unknownTool, which prepare turns into the
 * generic argument summary instead of a refusal. Nothing is shared between calls, and number
 * formats every value shown.
 */
#include "Editor/MCP/VeskMCPWrite.h"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "Editor/MCP/VeskMCPCatalog.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk::editor_mcp {

namespace {

using Kind = WriteIntent::Kind;

// The tools gated by the mask-write switch in prepare; isRecipeWrite is these plus kPhotoWrites.
constexpr std::array<std::string_view, 4> kMaskWrites = {"add_mask", "remove_mask", "set_mask_adjustment",
                                                         "combine_masks"};
constexpr std::array<std::string_view, 4> kPhotoWrites = {"apply_preset", "set_adjustment", "undo", "redo"};
// Mask tools that address an existing mask by index; add_mask is absent because it addresses none,
// so isPhotoScopedWrite counts it as photo-scoped.
constexpr std::array<std::string_view, 3> kIndexedWrites = {"remove_mask", "set_mask_adjustment", "combine_masks"};

// Exact, case-sensitive comparison: "Undo" matches no table.
template <std::size_t N> bool member(const std::array<std::string_view, N>& names, std::string_view tool) {
    for (std::string_view name : names)
        if (name == tool) return true;
    return false;
}

// Null both when the key is absent and when the arguments are not an object at all, so callers
// report either case with the same "missing" message.
const json::Value* argument(const json::Value& arguments, const char* key) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

// An integer (kept as such by the JSON reader) or a floating-point number.
std::optional<double> numberArgument(const json::Value* v) {
    if (!v) return std::nullopt;
    // Unsigned is tested first so a value above the int64 maximum is read as uint64; above 2^53
    // the cast to double rounds it.
    if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
    if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
    if (v->is_number_float()) return v->get<double>();
    return std::nullopt;
}

// An empty string counts as absent: apply_preset with id "" and name "Warm" uses the name, and
// with both empty it is refused.
std::optional<std::string> nonEmptyString(const json::Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    std::string s = v->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
}

Expected<WriteIntent, AdapterError> parsePreset(const json::Value& arguments) {
    auto id = nonEmptyString(argument(arguments, "id"));
    auto name = nonEmptyString(argument(arguments, "name"));
    if (!id && !name) return unexpected(AdapterError::badArgument("apply_preset needs an 'id' or a 'name'"));
    // Absent strength means full strength; a present one that is not a number, such as the string
    // "0.5", is refused rather than defaulted.
    double strength = 1.0;
    if (const json::Value* s = argument(arguments, "strength")) {
        auto number = numberArgument(s);
        // Both ends are inclusive: 0 and 1 pass, 1.0000001 is refused.
        if (!number || !std::isfinite(*number) || !(*number >= 0 && *number <= 1))
            return unexpected(AdapterError::badArgument("strength must be a finite number in the range [0, 1]"));
        strength = *number;
    }
    return WriteIntent::applyPreset(std::move(id), std::move(name), strength);
}

struct AdjustmentArguments {
    std::string name;
    double value;
};

// Only the name is validated against the adjustment table; the value may lie outside the
// adjustment's range, and writtenValueText shows what the range makes of it.
Expected<AdjustmentArguments, AdapterError> parseAdjustment(const json::Value& arguments) {
    const json::Value* name = argument(arguments, "name");
    // The name is checked before the value, so a call missing both reports the name.
    if (!name || !name->is_string()) return unexpected(AdapterError::badArgument("missing string 'name'"));
    auto value = numberArgument(argument(arguments, "value"));
    if (!value) return unexpected(AdapterError::badArgument("missing number 'value'"));
    std::string text = name->get<std::string>();
    // An unknown or empty name gets its own error kind rather than badArgument.
    if (!AdjustmentDescriptor::byName().count(text)) return unexpected(AdapterError::unknownAdjustment(text));
    return AdjustmentArguments{std::move(text), *value};
}

Expected<StoredMaskKind, AdapterError> parseKind(const json::Value& arguments) {
    // Built once so both messages list the same accepted kinds.
    const std::string list = VeskMCPCatalog::kindsText();
    const json::Value* kind = argument(arguments, "kind");
    if (!kind || !kind->is_string())
        return unexpected(AdapterError::badArgument("missing string 'kind' (one of: " + list + ")"));
    auto parsed = storedMaskKindFromRawValue(kind->get<std::string>());
    if (!parsed) return unexpected(AdapterError::badArgument("kind must be one of: " + list));
    return *parsed;
}

Expected<MaskOp, AdapterError> parseOp(const json::Value& arguments) {
    const json::Value* op = argument(arguments, "op");
    if (!op || !op->is_string())
        return unexpected(AdapterError::badArgument("missing string 'op' (union, intersect, or subtract)"));
    auto parsed = maskOpFromRawValue(op->get<std::string>());
    if (!parsed) return unexpected(AdapterError::badArgument("op must be union, intersect, or subtract"));
    return *parsed;
}

// The value an adjustment write stores (the asked one moved into the adjustment's
// range), followed by the asked one when the two read differently: an entry must name
// what reached the photo, not only what the agent sent.
std::string writtenValueText(const WriteIntent& intent) {
    // Example: exposureEV asked 1e308 and clamped to 2 gives "2 (asked 1e+308)"; asked 1.5 and
    // unchanged gives "1.5". A name missing from the table shows the asked value alone.
    const std::string asked = VeskMCPWrite::number(intent.value);
    const auto& table = AdjustmentDescriptor::byName();
    const auto it = table.find(intent.name);
    if (it == table.end()) return asked;
    const std::string written = VeskMCPWrite::number(it->second.clamped(intent.value));
    // Texts are compared rather than doubles; number gives -0.0 and 0.0 the same text "0", so that
    // pair shows no "(asked …)".
    return written == asked ? written : written + " (asked " + asked + ")";
}

} // namespace

// Each factory sets only its kind's members and leaves the rest at their defaults, so the
// defaulted operator== compares intents of one kind by their meaningful members.
WriteIntent WriteIntent::applyPreset(std::optional<std::string> id, std::optional<std::string> name, double strength) {
    WriteIntent i;
    i.kind = Kind::applyPreset;
    i.presetID = std::move(id);
    i.presetName = std::move(name);
    i.strength = strength;
    return i;
}

WriteIntent WriteIntent::setAdjustment(std::string name, double value) {
    WriteIntent i;
    i.kind = Kind::setAdjustment;
    i.name = std::move(name);
    i.value = value;
    return i;
}

WriteIntent WriteIntent::addMask(StoredMaskKind kind) {
    WriteIntent i;
    i.kind = Kind::addMask;
    i.maskKind = kind;
    return i;
}

WriteIntent WriteIntent::removeMask(std::int64_t index) {
    WriteIntent i;
    i.kind = Kind::removeMask;
    i.index = index;
    return i;
}

WriteIntent WriteIntent::setMaskAdjustment(std::int64_t index, std::string name, double value) {
    // Reuses setAdjustment for name and value, then overrides the kind and adds the index.
    WriteIntent i = setAdjustment(std::move(name), value);
    i.kind = Kind::setMaskAdjustment;
    i.index = index;
    return i;
}

WriteIntent WriteIntent::combineMasks(std::int64_t index, StoredMaskKind kind, MaskOp operation) {
    WriteIntent i;
    i.kind = Kind::combineMasks;
    i.index = index;
    i.maskKind = kind;
    i.operation = operation;
    return i;
}

// Needs its own factory because a default WriteIntent already has kind undo.
WriteIntent WriteIntent::redo() {
    WriteIntent i;
    i.kind = Kind::redo;
    return i;
}

bool VeskMCPWrite::isMaskWrite(std::string_view tool) { return member(kMaskWrites, tool); }
bool VeskMCPWrite::isRecipeWrite(std::string_view tool) { return isMaskWrite(tool) || member(kPhotoWrites, tool); }
bool VeskMCPWrite::isIndexedMaskWrite(std::string_view tool) { return member(kIndexedWrites, tool); }

// Only integer JSON numbers pass; a floating-point index such as 1.0 is refused.
Expected<std::int64_t, AdapterError> VeskMCPWrite::parseIndex(const json::Value& arguments) {
    const json::Value* index = argument(arguments, "index");
    if (!index || !index->is_number_integer()) return unexpected(AdapterError::badArgument("missing integer 'index'"));
    if (index->is_number_unsigned()) {
        // Beyond every list of masks; kept non-negative.
        const std::uint64_t u = index->get<std::uint64_t>();
        // Example: 18446744073709551615 becomes 9223372036854775807 rather than wrapping to a
        // negative index.
        return static_cast<std::int64_t>(std::min<std::uint64_t>(u, std::numeric_limits<std::int64_t>::max()));
    }
    const std::int64_t value = index->get<std::int64_t>();
    // A negative signed value is refused here, so every accepted index is at least 0.
    if (value < 0) return unexpected(AdapterError::badArgument("index must be >= 0"));
    return value;
}

// Each branch stops at its first failing argument in a fixed order: set_mask_adjustment checks
// name and value before index; combine_masks checks index, then kind, then op.
Expected<WriteIntent, AdapterError> VeskMCPWrite::parse(std::string_view tool, const json::Value& arguments) {
    if (tool == "apply_preset") return parsePreset(arguments);
    if (tool == "set_adjustment") {
        auto adjustment = parseAdjustment(arguments);
        // The error is copied into the intent's Expected because the two Expected types differ.
        if (!adjustment) return unexpected(adjustment.error());
        return WriteIntent::setAdjustment(adjustment->name, adjustment->value);
    }
    if (tool == "add_mask") {
        auto kind = parseKind(arguments);
        if (!kind) return unexpected(kind.error());
        return WriteIntent::addMask(*kind);
    }
    if (tool == "remove_mask") {
        auto index = parseIndex(arguments);
        if (!index) return unexpected(index.error());
        return WriteIntent::removeMask(*index);
    }
    if (tool == "set_mask_adjustment") {
        auto adjustment = parseAdjustment(arguments);
        if (!adjustment) return unexpected(adjustment.error());
        auto index = parseIndex(arguments);
        if (!index) return unexpected(index.error());
        return WriteIntent::setMaskAdjustment(*index, adjustment->name, adjustment->value);
    }
    if (tool == "combine_masks") {
        auto index = parseIndex(arguments);
        if (!index) return unexpected(index.error());
        auto kind = parseKind(arguments);
        if (!kind) return unexpected(kind.error());
        auto op = parseOp(arguments);
        if (!op) return unexpected(op.error());
        return WriteIntent::combineMasks(*index, *kind, *op);
    }
    if (tool == "undo") return WriteIntent::undo();
    if (tool == "redo") return WriteIntent::redo();
    // prepare depends on this kind to tell non-write tools from malformed write calls.
    return unexpected(AdapterError::unknownTool(std::string(tool)));
}

// Examples: 3.0 gives "3", -0.0 gives "0", 0.5 gives "0.5", 1e19 falls outside the signed range
// and gives to_chars text.
std::string VeskMCPWrite::number(double x) {
    // 2^63 is exactly representable; every integral double below it fits in int64.
    if (std::isfinite(x) && x == std::trunc(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
        return std::to_string(static_cast<std::int64_t>(x));
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// Trailing slashes are trimmed down to one character: "/a/b/" gives "b"; "/" and "" both have an
// empty filename and give "photo".
std::string VeskMCPWrite::displayFilename(const std::optional<std::string>& path) {
    if (!path) return "photo";
    std::string text = *path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string last = std::filesystem::path(text).filename().string();
    return last.empty() || last == "/" ? "photo" : last;
}

std::string VeskMCPWrite::summary(const WriteIntent& intent, const std::optional<std::string>& path) {
    const std::string f = displayFilename(path);
    // Formatted for every kind but read only in the three indexed mask sentences.
    const std::string index = std::to_string(intent.index);
    switch (intent.kind) {
    case Kind::applyPreset: {
        // The name is preferred over the id; "preset" appears only for an intent built without
        // either, which parse never produces.
        const std::string p = intent.presetName ? *intent.presetName : intent.presetID ? *intent.presetID : "preset";
        return "Apply preset " + p + " on " + f + " at strength " + number(intent.strength);
    }
    case Kind::setAdjustment:
        return "Set " + intent.name + " to " + writtenValueText(intent) + " on " + f;
    case Kind::addMask:
        return "Add " + std::string(storedMaskKindRawValue(intent.maskKind)) + " mask on " + f;
    case Kind::removeMask:
        return "Remove mask " + index + " on " + f;
    case Kind::setMaskAdjustment:
        return "Set mask " + index + " " + intent.name + " to " + writtenValueText(intent) + " on " + f;
    case Kind::combineMasks:
        return "Combine mask " + index + " with " + std::string(storedMaskKindRawValue(intent.maskKind)) + " using " +
               std::string(maskOpRawValue(intent.operation)) + " on " + f;
    case Kind::undo:
        return "Undo last change on " + f;
    case Kind::redo:
        return "Redo last change on " + f;
    }
    // Reached only for a Kind value outside the enumerators.
    return {};
}

Expected<std::string, PrepareRefusal> VeskMCPWrite::prepare(std::string_view tool, const json::Value& arguments,
                                                            const std::optional<std::string>& path,
                                                            bool maskWritesAllowed) {
    // Consent is checked before parsing, so a mask call with bad arguments is refused for consent,
    // not for its arguments.
    if (isMaskWrite(tool) && !maskWritesAllowed)
        return unexpected(PrepareRefusal(mcp::MCPPreflightRejection(maskConsentPreflightReason)));
    auto intent = parse(tool, arguments);
    if (intent) return summary(*intent, path);
    // A non-write tool prepares successfully with the host's argument summary; any other parse
    // error refuses the call.
    if (intent.error().kind() == AdapterError::Kind::unknownTool) return mcp::argumentSummary(arguments);
    return unexpected(PrepareRefusal(intent.error()));
}

// The action names equal the tool names parse accepts, so action(parse(t, a)) reads back as t.
std::string VeskMCPWrite::action(const WriteIntent& intent) {
    switch (intent.kind) {
    case Kind::applyPreset:
        return "apply_preset";
    case Kind::setAdjustment:
        return "set_adjustment";
    case Kind::addMask:
        return "add_mask";
    case Kind::removeMask:
        return "remove_mask";
    case Kind::setMaskAdjustment:
        return "set_mask_adjustment";
    case Kind::combineMasks:
        return "combine_masks";
    case Kind::undo:
        return "undo";
    case Kind::redo:
        return "redo";
    }
    return {};
}

// A resolved preset name wins over the asked ones: id "p1" resolved to "Warm" reports "Warm". Mask
// targets read "2", "2.exposureEV" or "2+<kind>:<op>".
std::string VeskMCPWrite::target(const WriteIntent& intent, const std::optional<std::string>& resolvedPresetName) {
    const std::string index = std::to_string(intent.index);
    switch (intent.kind) {
    case Kind::applyPreset:
        if (resolvedPresetName) return *resolvedPresetName;
        if (intent.presetName) return *intent.presetName;
        if (intent.presetID) return *intent.presetID;
        return "preset";
    case Kind::setAdjustment:
        return intent.name;
    case Kind::addMask:
        return std::string(storedMaskKindRawValue(intent.maskKind));
    case Kind::removeMask:
        return index;
    case Kind::setMaskAdjustment:
        return index + "." + intent.name;
    case Kind::combineMasks:
        return index + "+" + std::string(storedMaskKindRawValue(intent.maskKind)) + ":" +
               std::string(maskOpRawValue(intent.operation));
    case Kind::undo:
    case Kind::redo:
        return "recipe";
    }
    return {};
}

// The asked value is reported for adjustments, not the clamped one; removeMask reports its index
// as a double, while addMask, combineMasks, undo and redo report none.
std::optional<double> VeskMCPWrite::value(const WriteIntent& intent) {
    switch (intent.kind) {
    case Kind::applyPreset:
        return intent.strength;
    case Kind::setAdjustment:
    case Kind::setMaskAdjustment:
        return intent.value;
    case Kind::removeMask:
        return static_cast<double>(intent.index);
    default:
        return std::nullopt;
    }
}

} // namespace vesk::editor_mcp
