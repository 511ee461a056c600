/*
 * Lays the user's overrides over the command table's default chords and checks every change for
 * conflicts. Lookups copy the overrides under the mutex and resolve from that copy. Checked
 * changes test and write under one lock, then call persist outside it, which saves, records the
 * save error and emits the signals. Start-up and reload pass the stored overrides through
 * acceptedOverrides. occupancy applies one rule order everywhere: another command first, then the
 * desktop's reserved chords, then the help-only bindings.
 */
#include "Editor/Commands/KeymapResolver.h"

#include <algorithm>

#include "Localization/L10n.h"

namespace vesk {

std::string KeymapConflict::message() const {
    constexpr std::string_view comment = "Shortcut conflict";
    switch (kind) {
    case Kind::occupied:
        // The occupied() factory always sets occupant, so the fallback is only reached by a
        // conflict built by hand.
        return L10n::trf("Already used by \u201c%@\u201d", {localizedName(occupant.value_or(CommandID::previousImage))},
                         comment);
    case Kind::catalogOnly:
        return L10n::trf("Used by \u201c%@\u201d", {action(row.value_or(CatalogRowID::shortcutHelp))}, comment);
    case Kind::systemReserved:
        return L10n::tr("Reserved by the desktop", comment);
    case Kind::unbindable:
        return L10n::tr("This key can\u2019t be used as a shortcut", comment);
    }
    // Reached only for a kind value outside the enumeration, which the switch does not cover.
    return {};
}

KeymapResolver::KeymapResolver(std::optional<std::filesystem::path> storeURL, QObject* parent)
    : QObject(parent), store_(std::move(storeURL)) {
    // The file is read and filtered before the lock is taken, so a slow load never holds the
    // mutex.
    KeymapOverrides accepted = acceptedOverrides(store_.load().overrides);
    std::lock_guard lock(mutex_);
    overrides_ = std::move(accepted);
}

KeymapResolver& KeymapResolver::shared() {
    // Never destroyed: it lives for the whole run and may be read until the very end.
    static KeymapResolver* const instance = new KeymapResolver();
    return *instance;
}

const std::vector<CommandChord>& KeymapResolver::systemReservedChords() {
    using C = CommandChord;
    // quitChord() and settingsChord() read entries 0 and 2 of this list, so inserting or
    // reordering entries changes what they return.
    static const std::vector<CommandChord> reserved = {
        C::letter("q", C::command),
        C::letter("w", C::command),
        C::letter(",", C::command),
        C::letter("x", C::command),
        C::letter("c", C::command),
        C::letter("v", C::command),
        // The desktop's window switching, window menu, terminal and screen lock.
        CommandChord(C::Key::tab(), C::option),
        CommandChord(C::Key::space(), C::option),
        C::letter("t", {C::command, C::option}),
        C::letter("l", {C::command, C::option}),
    };
    return reserved;
}

KeymapOverrides KeymapResolver::overrides() const {
    std::lock_guard lock(mutex_);
    return overrides_;
}

bool KeymapResolver::hasAnyOverride() const {
    std::lock_guard lock(mutex_);
    return !overrides_.empty();
}

bool KeymapResolver::hasOverride(CommandID id) const {
    std::lock_guard lock(mutex_);
    return overrides_.count(id) != 0;
}

CommandChord KeymapResolver::defaultChord(CommandID id) { return EditorCommandMap::command(id).chord; }

CommandChord KeymapResolver::resolvedChord(CommandID id) const {
    {
        std::lock_guard lock(mutex_);
        // The inner scope releases the lock before defaultChord runs; the default table needs no
        // lock.
        if (auto found = overrides_.find(id); found != overrides_.end()) return found->second;
    }
    return defaultChord(id);
}

EditorCommand KeymapResolver::resolved(CommandID id) const {
    return EditorCommandMap::command(id).withChord(resolvedChord(id));
}

std::vector<EditorCommand> KeymapResolver::resolvedCommands() const {
    // One copy serves all twenty commands, so an override added or removed meanwhile cannot split
    // the result between two states.
    const KeymapOverrides current = overrides();
    std::vector<EditorCommand> out;
    for (const EditorCommand& entry : EditorCommandMap::commands()) {
        auto found = current.find(entry.id);
        out.push_back(found != current.end() ? entry.withChord(found->second) : entry);
    }
    return out;
}

std::optional<EditorCommand> KeymapResolver::monitorCommand(const EditorKeyStroke& stroke) const {
    const KeymapOverrides current = overrides();
    // The lambda refers to the local copy, which outlives the call, so the matcher never touches
    // overrides_ or the mutex.
    return EditorCommandMap::monitorCommand(stroke, [&current](CommandID id) {
        auto found = current.find(id);
        return found != current.end() ? found->second : defaultChord(id);
    });
}

std::vector<ShortcutGroup> KeymapResolver::catalogGroups() const {
    // One copy, so the catalog shows one consistent state.
    const KeymapOverrides current = overrides();
    return EditorCommandMap::catalogGroups([&current](CommandID id) {
        auto found = current.find(id);
        return found != current.end() ? found->second : defaultChord(id);
    });
}

// The caller must already hold mutex_. The result has an entry for every command: its override, or
// else its default chord.
ResolvedChords KeymapResolver::resolvedSnapshotLocked() const {
    ResolvedChords resolved;
    for (const EditorCommand& entry : EditorCommandMap::commands()) {
        auto found = overrides_.find(entry.id);
        resolved.insert_or_assign(entry.id, found != overrides_.end() ? found->second : entry.chord);
    }
    return resolved;
}

std::optional<KeymapConflict> KeymapResolver::occupancy(const CommandChord& chord, CommandID excluding) const {
    std::lock_guard lock(mutex_);
    // Passing `excluding` lets a command be given its own current chord again without being
    // reported as occupying it.
    return occupancy(chord, excluding, resolvedSnapshotLocked());
}

namespace {

std::optional<CommandID> occupantOf(const CommandChord& chord, CommandID excluding, const ResolvedChords& resolved) {
    // The map iterates in CommandID order, so when several commands hold the chord, the one
    // declared first is reported.
    for (const auto& [id, held] : resolved)
        if (id != excluding && held == chord) return id;
    return std::nullopt;
}

} // namespace

std::optional<KeymapConflict> KeymapResolver::occupancy(const CommandChord& chord, CommandID excluding,
                                                        const ResolvedChords& resolved) {
    // The rules are tested in order: a chord that is both held by another command and reserved by
    // the desktop is reported as occupied.
    if (auto occupant = occupantOf(chord, excluding, resolved)) return KeymapConflict::occupied(*occupant);
    const auto& reserved = systemReservedChords();
    if (std::find(reserved.begin(), reserved.end(), chord) != reserved.end()) return KeymapConflict::systemReserved();
    for (const CatalogOnlyBinding& binding : EditorCommandMap::catalogOnlyBindings())
        for (const CommandChord& listed : binding.chords)
            if (listed == chord) return KeymapConflict::catalogOnly(binding.row);
    return std::nullopt;
}

KeymapOverrides KeymapResolver::acceptedOverrides(const KeymapOverrides& loaded) {
    ResolvedChords candidates;
    for (const EditorCommand& entry : EditorCommandMap::commands()) {
        auto found = loaded.find(entry.id);
        // Every loaded override goes in before any is judged. If two commands are both loaded as
        // Ctrl+J, each finds the other in this map and both are dropped. An override that takes
        // the default chord of a command without an override is dropped too.
        candidates.insert_or_assign(entry.id, found != loaded.end() ? found->second : entry.chord);
    }
    KeymapOverrides accepted;
    for (CommandID id : allCommandIDs()) {
        auto found = loaded.find(id);
        if (found == loaded.end()) continue;
        // A loaded chord equal to the default is no override (the store never yields one).
        if (found->second == defaultChord(id)) continue;
        if (!occupancy(found->second, id, candidates)) accepted.insert_or_assign(id, found->second);
    }
    return accepted;
}

KeymapAssignment KeymapResolver::setOverride(CommandID id, const CommandChord& chord) {
    // The default chord is sent through reset, which refuses it when another command's override
    // holds that default.
    if (chord == defaultChord(id)) {
        const KeymapReset outcome = reset(id);
        if (outcome.kind == KeymapReset::Kind::rejected) return KeymapAssignment::rejected(*outcome.conflict);
        // This also covers hadNoOverride, where there was nothing to remove.
        return KeymapAssignment::clearedToDefault();
    }
    KeymapOverrides copy;
    bool changed = false;
    {
        // The test and the change under one lock, so no other change slips between them.
        std::lock_guard lock(mutex_);
        if (auto conflict = occupancy(chord, id, resolvedSnapshotLocked()))
            return KeymapAssignment::rejected(*conflict);
        auto found = overrides_.find(id);
        // The same chord again is still written: the file may have been edited meanwhile.
        changed = found == overrides_.end() || found->second != chord;
        overrides_.insert_or_assign(id, chord);
        // The copy is taken under the same lock, so persist writes exactly the state that passed
        // the check.
        copy = overrides_;
    }
    persist(copy, changed);
    return KeymapAssignment::applied();
}

KeymapReset KeymapResolver::reset(CommandID id) {
    KeymapOverrides copy;
    {
        std::lock_guard lock(mutex_);
        auto found = overrides_.find(id);
        if (found == overrides_.end()) return KeymapReset::hadNoOverride();
        // Back on its default, the command must not share a key with another command's
        // override. Help-only chords do not count here: the default arrows are meant to
        // share with the slider.
        ResolvedChords resolved = resolvedSnapshotLocked();
        // Only the other commands are checked; reserved and help-only chords are not, because a
        // default chord may legitimately share a key with them.
        if (auto occupant = occupantOf(defaultChord(id), id, resolved))
            return KeymapReset::rejected(KeymapConflict::occupied(*occupant));
        overrides_.erase(found);
        copy = overrides_;
    }
    // Reaching here means an override was erased, so the change is always signalled.
    persist(copy, true);
    return KeymapReset::removed();
}

void KeymapResolver::resetAll() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // With no overrides there is nothing to signal, but the empty map is still written.
        changed = !overrides_.empty();
        overrides_.clear();
    }
    persist({}, changed);
}

void KeymapResolver::reloadFromDisk() {
    KeymapOverrides accepted = acceptedOverrides(store_.load().overrides);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The comparison and the swap happen under one lock, and the signal follows after it is
        // released. A reload never saves, so dropped overrides stay in the file.
        changed = accepted != overrides_;
        overrides_ = std::move(accepted);
    }
    if (changed) emit overridesChanged();
}

std::optional<Error> KeymapResolver::lastSaveError() const {
    std::lock_guard lock(mutex_);
    return lastSaveError_;
}

void KeymapResolver::persist(const KeymapOverrides& copy, bool changed) {
    // Outside the lock: the write may be slow, and slots read chords.
    auto saved = store_.save(copy);
    {
        std::lock_guard lock(mutex_);
        // Each save clears or replaces the recorded error, so lastSaveError() reflects only the
        // most recent attempt.
        if (saved)
            lastSaveError_.reset();
        else
            lastSaveError_ = saved.error();
    }
    // overridesChanged comes first and fires even when the save failed, because the change stays
    // in memory for this run.
    if (changed) emit overridesChanged();
    if (!saved) emit saveFailed();
}

} // namespace vesk
