/*
 * Shared helpers for the keyboard-command tests: a short alias for CommandChord, a builder that
 * makes a chord from a key and optional modifiers, and a scoped guard that installs an in-memory
 * translation table through L10n while it lives.
 */
#pragma once
// Helpers shared by the keyboard-command tests.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Editor/Commands/CommandChord.h"
#include "Localization/L10n.h"

namespace vesk::test {

using C = CommandChord;

inline CommandChord named(CommandChord::Key key, CommandChord::Modifiers modifiers = {}) {
    return CommandChord(std::move(key), modifiers);
}

// Installs a small translation table for the lifetime of the object.
class ScopedStringTable {
public:
    explicit ScopedStringTable(std::map<std::string, std::string> entries) {
        struct Table : StringTable {
            std::map<std::string, std::string> entries;
            std::optional<std::string> lookup(std::string_view key) const override {
                auto found = entries.find(std::string(key));
                if (found == entries.end()) return std::nullopt;
                return found->second;
            }
        };
        auto table = std::make_shared<Table>();
        table->entries = std::move(entries);
        L10n::setStringTable(table);
    }
    // Destruction sets the table to nullptr instead of restoring an earlier one, so only one guard
    // should be alive at a time.
    ~ScopedStringTable() { L10n::setStringTable(nullptr); }
};

} // namespace vesk::test
