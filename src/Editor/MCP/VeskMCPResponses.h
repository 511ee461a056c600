#pragma once
// The JSON bodies agents read: the mask list (one row per mask term, the write address
// of the mask tools) and a write's result with its persistence receipt, and the text
// form every read result takes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk::editor_mcp {

struct MaskSummary {
    std::int64_t index = 0; // the local's position in the recipe
    std::int64_t term = 0;  // 0: the primary mask, then the operands
    std::string kind;
    bool inverted = false;
    std::optional<std::string> op; // absent for the primary mask
    json::Value toJson() const;
    friend bool operator==(const MaskSummary&, const MaskSummary&) = default;
};

struct MaskListResponse {
    std::int64_t count = 0; // rows, not locals
    std::vector<MaskSummary> masks;
    json::Value toJson() const;
    // One row per term of every local, by local and then by term.
    static MaskListResponse listMasks(const EditRecipe& recipe);
};

struct PersistenceReceipt {
    std::string state; // "committed" or "unchanged"
    bool durable = true;
    std::string sidecar;
    json::Value toJson() const;
    static PersistenceReceipt forRecipeChange(bool didChange, const std::filesystem::path& rawURL);
};

struct EditResponse {
    bool ok = true;
    std::string action;
    std::string target;
    std::optional<double> value;
    PersistenceReceipt persistence;
    json::Value toJson() const;
};

// What becomes of text that is not UTF-8 (a file name): a read fails rather than name
// something that is not there; a write's answer, which comes after its change is on
// disk, shows the undecodable bytes as U+FFFD rather than deny that change.
enum class NonUtf8Text { fail, replace };

// Compact JSON with every "/" written "\/" (a slash occurs only inside strings);
// fails on a non-finite number.
Expected<std::string, Error> agentJsonText(const json::Value& value, NonUtf8Text nonUtf8 = NonUtf8Text::fail);

} // namespace vesk::editor_mcp
