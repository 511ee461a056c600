/*
 * Turns editor state into the JSON bodies agents read and renders them as text. listMasks flattens
 * every local's mask terms into rows addressed by local index and term position. The toJson
 * methods serialize rows, lists, receipts and edit results. agentJsonText produces the final
 * compact text: it refuses non-finite numbers and either fails on or substitutes for bytes that
 * are not UTF-8.
 */
#include "Editor/MCP/VeskMCPResponses.h"

#include "Engine/Recipe/MaskAlgebra.h"

namespace vesk::editor_mcp {

json::Value MaskSummary::toJson() const {
    json::Value v = {{"index", index}, {"term", term}, {"kind", kind}, {"inverted", inverted}};
    if (op) v["op"] = *op;
    return v;
}

json::Value MaskListResponse::toJson() const {
    json::Value rows = json::Value::array();
    for (const MaskSummary& row : masks) rows.push_back(row.toJson());
    return {{"count", count}, {"masks", std::move(rows)}};
}

MaskListResponse MaskListResponse::listMasks(const EditRecipe& recipe) {
    MaskListResponse list;
    // Two locals with two and one terms give rows (0,0), (0,1), (1,0) and a count of 3. A local
    // with no terms adds no rows.
    for (std::size_t i = 0; i < recipe.locals.size(); ++i) {
        const std::vector<MaskTerm> terms = recipe.locals[i].maskTerms();
        for (std::size_t j = 0; j < terms.size(); ++j) {
            MaskSummary row;
            row.index = static_cast<std::int64_t>(i);
            row.term = static_cast<std::int64_t>(j);
            row.kind = std::string(terms[j].spec.storedKindName());
            row.inverted = terms[j].spec.inverted();
            if (terms[j].op) row.op = std::string(maskOpRawValue(*terms[j].op));
            list.masks.push_back(std::move(row));
        }
    }
    list.count = static_cast<std::int64_t>(list.masks.size());
    return list;
}

json::Value PersistenceReceipt::toJson() const {
    return {{"state", state}, {"durable", durable}, {"sidecar", sidecar}};
}

PersistenceReceipt PersistenceReceipt::forRecipeChange(bool didChange, const std::filesystem::path& rawURL) {
    // durable is always true here; only the state depends on didChange.
    return {didChange ? "committed" : "unchanged", true, EditRecipe::sidecarURL(rawURL).string()};
}

json::Value EditResponse::toJson() const {
    json::Value v = {{"ok", ok}, {"action", action}, {"target", target}, {"persistence", persistence.toJson()}};
    if (value) v["value"] = *value;
    return v;
}

Expected<std::string, Error> agentJsonText(const json::Value& value, NonUtf8Text nonUtf8) {
    // Checked before dumping, so a NaN or infinity becomes an error instead of appearing in the
    // text.
    if (json::containsNonFinite(value))
        return unexpected(makeError(ErrorCode::jsonEncodeFailed, "a number is not finite and cannot be written as JSON"));
    std::string text;
    try {
        // An indent of -1 gives compact output. With strict, dump throws on invalid UTF-8 and the
        // exception is caught below; with replace, U+FFFD is written instead.
        text = value.dump(-1, ' ', false,
                          nonUtf8 == NonUtf8Text::fail ? json::Value::error_handler_t::strict
                                                       : json::Value::error_handler_t::replace);
    } catch (const std::exception& e) { return unexpected(makeError(ErrorCode::jsonEncodeFailed, e.what())); }
    std::string escaped;
    escaped.reserve(text.size());
    // Each "/" gets a backslash in front: "a/b" becomes "a\/b", which decodes to the same string.
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace vesk::editor_mcp
