/*
 * Builds the catalog of tools and resources the editor advertises to agents over MCP: each tool
 * gets a name, a description, a JSON Schema for its arguments and a read or write tier. The
 * anonymous helpers assemble schema pieces (an object with named properties, a typed property, a
 * string enum) and wrap a descriptor whose remaining optional fields stay empty. Adjustment names
 * and mask kinds are read from their tables on every call and spliced into descriptions and enums,
 * so nothing here caches them. tools() yields twelve descriptors in a fixed order, and resources()
 * yields two JSON resources.
 */
#include "Editor/MCP/VeskMCPCatalog.h"

#include <algorithm>
#include <map>
#include <optional>

#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Recipe/MaskSpec.h"

namespace vesk::editor_mcp {

namespace {

using json::Value;
using mcp::MCPToolDescriptor;
using mcp::ToolTier;

// Takes the properties by value and moves each one into the schema. Because std::map iterates by
// key, properties come out in alphabetical order whatever order the caller wrote them in. The
// "required" key is left out entirely when nothing is required, as for apply_preset.
Value objectSchema(std::map<std::string, Value> properties, const std::vector<std::string>& required) {
    Value schema = Value::object();
    schema["type"] = "object";
    Value props = Value::object();
    for (auto& [name, property] : properties) props[name] = std::move(property);
    schema["properties"] = std::move(props);
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// With no description, the "description" key is omitted rather than written empty.
Value prop(const std::string& type, std::optional<std::string> description) {
    Value p = Value::object();
    p["type"] = type;
    if (description) p["description"] = *description;
    return p;
}

// Unlike prop, always carries a description, and restricts a string argument to the listed values
// so a schema-aware client can reject anything else before calling.
Value enumProp(const std::vector<std::string>& values, const std::string& description) {
    Value p = Value::object();
    p["type"] = "string";
    p["description"] = description;
    p["enum"] = values;
    return p;
}

// Raw values follow the order of allStoredMaskKinds. The same list feeds the enums of add_mask and
// combine_masks and the text of kindsText, so the two never disagree.
std::vector<std::string> kindValues() {
    std::vector<std::string> values;
    for (StoredMaskKind kind : allStoredMaskKinds) values.emplace_back(storedMaskKindRawValue(kind));
    return values;
}

// Only name, description, schema and tier are set; the four trailing optional fields of
// MCPToolDescriptor are left empty for every tool.
MCPToolDescriptor tool(std::string name, std::string description, const Value& schema, ToolTier tier) {
    return MCPToolDescriptor(std::move(name), std::move(description), schema, tier, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
}

} // namespace

// The separator goes before every entry but the first, judged by whether text is still empty:
// kinds "a", "b", "c" give "a, b, c".
std::string VeskMCPCatalog::kindsText() {
    std::string text;
    for (const std::string& kind : kindValues()) text += (text.empty() ? "" : ", ") + kind;
    return text;
}

std::string VeskMCPCatalog::namesText() {
    std::vector<std::string> names;
    // Sorted with std::string's operator<, which compares bytes, so uppercase names come before
    // lowercase ones. The join then works as in kindsText.
    for (const AdjustmentDescriptor& d : AdjustmentDescriptor::all()) names.push_back(d.name);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<MCPToolDescriptor> VeskMCPCatalog::tools() {
    const std::string kinds = kindsText();
    const std::string names = namesText();
    // An object schema with no properties and no required list, shared by every argument-less
    // tool.
    const Value none = objectSchema({}, {});
    const Value index = prop("integer", "0-based mask index from list_masks.");
    const Value adjustmentName = prop("string", "The adjustment to set (see the tool description for names).");
    const Value adjustmentValue = prop("number", "The new value (slider units; e.g. exposureEV in stops).");

    std::vector<MCPToolDescriptor> list;
    // Read tier covers get_recipe, get_selection, list_presets and list_masks; every other tool is
    // write tier.
    list.push_back(tool("get_recipe",
                        "Get the current develop recipe (global tone/color, crop, LUT, local masks) for the selected "
                        "image, as JSON.",
                        none, ToolTier::read));
    list.push_back(tool("get_selection",
                        "Get the image currently selected in the editor (its file path) plus a summary of its lens "
                        "info (model + whether built-in lens correction is supported). Path and lens are one atomic "
                        "snapshot: lens is null while no image is selected or while the selected image's lens info is "
                        "still being read — never a previously selected image's lens.",
                        none, ToolTier::read));
    list.push_back(tool("list_presets",
                        "List the available develop presets (built-in looks + the user's saved presets) with their id "
                        "and name. Use an id or name with apply_preset.",
                        none, ToolTier::read));
    // No argument is required, so choosing between id and name, and defaulting strength to 1, are
    // left to the handler.
    list.push_back(tool(
        "apply_preset",
        "Apply a develop preset's look to the selected image (its own crop is preserved). Identify the preset by id OR "
        "by name. The persistence receipt is returned only after the sidecar's atomic disk write has completed.",
        objectSchema({{"id", prop("string", "Preset id (UUID) from list_presets.")},
                      {"name", prop("string", "Preset name from list_presets (used if id is omitted).")},
                      {"strength", prop("number", "Blend strength 0…1 (0 = pre-apply look, 1 = full preset). "
                                                  "Omitted defaults to 1.")}},
                     {}),
        ToolTier::write));
    // The sorted name list is embedded in the description, but the schema's name property stays a
    // free string, so the schema does not reject an unknown name.
    list.push_back(tool("set_adjustment",
                        "Set one tone/color adjustment on the selected image's global recipe — the whole photo, never "
                        "a local mask, whatever the editor happens to show as selected. To write a local mask, address "
                        "it by its list_masks index with set_mask_adjustment. Names: " +
                            names + ". The persistence receipt reports only an awaited atomic sidecar commit.",
                        objectSchema({{"name", adjustmentName}, {"value", adjustmentValue}}, {"name", "value"}),
                        ToolTier::write));
    list.push_back(tool("list_masks",
                        "List the selected image's mask terms (the runtime sequence, not only the primary spec). Empty "
                        "when the image has none. `index` is the local write address for remove_mask / "
                        "set_mask_adjustment / combine_masks; `term` is the position in that local's sequence.",
                        none, ToolTier::read));
    // Kinds appear twice: as prose in the description and as an enum in the schema, both from the
    // same table.
    list.push_back(tool("add_mask",
                        "Add a local mask of one stored kind to the selected image. Kinds: " + kinds +
                            ". Uses the same add-mask path as the UI.",
                        objectSchema({{"kind", enumProp(kindValues(), "Stored mask kind to add.")}}, {"kind"}),
                        ToolTier::write));
    list.push_back(tool("remove_mask",
                        "Remove one local mask on the selected image by the 0-based index from list_masks. Uses the "
                        "same remove-mask path as the UI.",
                        objectSchema({{"index", index}}, {"index"}), ToolTier::write));
    list.push_back(tool("set_mask_adjustment",
                        "Set one tone/color adjustment on a local mask identified by list_masks index. Names: " +
                            names + ". Writes that local through setAdjustmentValue.",
                        objectSchema({{"index", index}, {"name", adjustmentName}, {"value", adjustmentValue}},
                                     {"index", "name", "value"}),
                        ToolTier::write));
    // op is a closed enum of three values, and index, kind and op are all required.
    list.push_back(tool(
        "combine_masks",
        "Add a mask-algebra operand to the mask at list_masks index. Operation is union, intersect, or subtract. "
        "Operand kinds: " +
            kinds + ". Uses the same addMaskOperand path as the UI COMBINE row.",
        objectSchema({{"index", index},
                      {"kind", enumProp(kindValues(), "Operand kind to combine.")},
                      {"op", enumProp({"union", "intersect", "subtract"},
                                      "Algebra operation against the accumulated mask to the left.")}},
                     {"index", "kind", "op"}),
        ToolTier::write));
    // Takes no arguments, yet is write tier because it changes the recipe.
    list.push_back(tool("undo",
                        "Undo the last develop change on the selected image — the same per-photo stack the UI uses.",
                        none, ToolTier::write));
    list.push_back(tool(
        "redo", "Redo the last undone develop change on the selected image — the same per-photo stack the UI uses.",
        none, ToolTier::write));
    return list;
}

// Both resources are served as application/json; the selection resource mirrors get_selection.
std::vector<mcp::MCPResourceDescriptor> VeskMCPCatalog::resources() {
    return {mcp::MCPResourceDescriptor("vesk://recipe", "Current recipe",
                                       "The selected image's develop recipe as JSON.", "application/json"),
            mcp::MCPResourceDescriptor("vesk://selection", "Current selection",
                                       "Absolute path of the selected image plus its lens summary (both null if none) "
                                       "— the same atomic snapshot get_selection returns.",
                                       "application/json")};
}

} // namespace vesk::editor_mcp
