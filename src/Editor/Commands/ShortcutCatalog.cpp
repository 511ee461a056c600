/*
 * Turns the fixed review-command tokens into display letters and hands out the command table's
 * default catalog. It also gathers every binding token in the catalog by walking each group's
 * entries.
 */
#include "Editor/Commands/ShortcutCatalog.h"

#include "Editor/Commands/CommandChord.h"
#include "Editor/Commands/EditorCommandMap.h"

namespace vesk::ShortcutCatalog {

std::string unmodifiedLetter(std::string_view token) { return chordtext::uppercased(token); }
std::string beforeAfterLetter() { return unmodifiedLetter(beforeAfterToken); }
std::string histogramLetter() { return unmodifiedLetter(histogramToken); }

std::vector<ShortcutGroup> groups() { return EditorCommandMap::catalogGroups(); }

std::set<std::string> declaredBindings() {
    std::set<std::string> tokens;
    for (const ShortcutGroup& group : groups())
        for (const ShortcutEntry& entry : group.entries) tokens.insert(entry.bindings.begin(), entry.bindings.end());
    return tokens;
}

} // namespace vesk::ShortcutCatalog
