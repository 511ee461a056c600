#pragma once
// The one authority on which chord runs which editor command: the command table's
// default chords with the user's overrides from the keymap file laid over them. The
// key monitor, the menus, the help sheet, the shortcut editor and tool tips read it;
// only the shortcut editor changes it.
//
// Every assignment is checked: a chord another command resolves to is refused
// (occupied), as are the desktop's own chords (systemReserved) and the fixed chords
// the help catalog lists for actions that are no rebindable command (catalogOnly).
// Returning a command to its default chord is checked too, against the other
// commands only: the default must not be held by another command's override, or two
// commands would share a key and the next start would drop the other override
// without a word.
//
// Loading accepts the file's overrides against the full candidate map (every loaded
// override at once, defaults elsewhere), so two overrides claiming one chord are both
// dropped, whatever the order. Dropping happens in memory only.
//
// Saving: after every change the overrides are written through the store. A failed
// save keeps the change for this run, is logged, and is reported by saveFailed() and
// lastSaveError().
//
// Threads: the overrides sit behind a mutex, so lookups are safe from any thread. The
// mutex is held only for one lookup, one checked mutation or one copy, never across a
// save or a signal (a slot that reads a chord would otherwise deadlock). Changes, the
// store and the signals belong to the main thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Commands/CommandChord.h"
#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/EditorKeyStroke.h"
#include "Editor/Commands/KeymapStore.h"
#include "Editor/Commands/ShortcutCatalog.h"
#include "Platform/Foundation/Error.h"

namespace vesk {

// Why a chord cannot be assigned; carries its own user-visible message.
struct KeymapConflict {
    enum class Kind { occupied, catalogOnly, systemReserved, unbindable };

    static KeymapConflict occupied(CommandID by) { return {Kind::occupied, by, std::nullopt}; }
    static KeymapConflict catalogOnly(CatalogRowID row) { return {Kind::catalogOnly, std::nullopt, row}; }
    static KeymapConflict systemReserved() { return {Kind::systemReserved, std::nullopt, std::nullopt}; }
    // A key press that cannot form a chord; only the shortcut editor reports it.
    static KeymapConflict unbindable() { return {Kind::unbindable, std::nullopt, std::nullopt}; }

    // Localised: "Already used by “%@”", "Used by “%@”", "Reserved by the desktop",
    // "This key can’t be used as a shortcut".
    std::string message() const;

    friend bool operator==(const KeymapConflict&, const KeymapConflict&) = default;

    Kind kind;
    std::optional<CommandID> occupant; // occupied
    std::optional<CatalogRowID> row;   // catalogOnly
};

struct KeymapAssignment {
    enum class Kind { rejected, applied, clearedToDefault };

    static KeymapAssignment rejected(KeymapConflict why) { return {Kind::rejected, why}; }
    static KeymapAssignment applied() { return {Kind::applied, std::nullopt}; }
    static KeymapAssignment clearedToDefault() { return {Kind::clearedToDefault, std::nullopt}; }

    friend bool operator==(const KeymapAssignment&, const KeymapAssignment&) = default;

    Kind kind;
    std::optional<KeymapConflict> conflict; // rejected
};

// The outcome of returning one command to its default chord.
struct KeymapReset {
    enum class Kind { removed, hadNoOverride, rejected };

    static KeymapReset removed() { return {Kind::removed, std::nullopt}; }
    static KeymapReset hadNoOverride() { return {Kind::hadNoOverride, std::nullopt}; }
    static KeymapReset rejected(KeymapConflict why) { return {Kind::rejected, why}; }

    // True when an override was removed.
    explicit operator bool() const { return kind == Kind::removed; }
    friend bool operator==(const KeymapReset&, const KeymapReset&) = default;

    Kind kind;
    std::optional<KeymapConflict> conflict; // rejected: always occupied
};

// Every command's chord in force.
using ResolvedChords = std::map<CommandID, CommandChord>;

class KeymapResolver : public QObject {
    Q_OBJECT
public:
    // No location: the store's default place. Loads at once.
    explicit KeymapResolver(std::optional<std::filesystem::path> storeURL = std::nullopt, QObject* parent = nullptr);

    // The application's resolver, made on first use with the default location and kept
    // for the whole run. First use belongs on the main thread, where its signals live.
    static KeymapResolver& shared();

    // The ten chords no command may take, in this order: Ctrl+Q, Ctrl+W, Ctrl+, Ctrl+X,
    // Ctrl+C, Ctrl+V, Alt+Tab, Alt+Space, Ctrl+Alt+T, Ctrl+Alt+L.
    static const std::vector<CommandChord>& systemReservedChords();
    // The two reserved chords the application's own menu items carry: Quit and
    // Settings.
    static const CommandChord& quitChord() { return systemReservedChords()[0]; }
    static const CommandChord& settingsChord() { return systemReservedChords()[2]; }

    KeymapOverrides overrides() const;
    bool hasAnyOverride() const;
    bool hasOverride(CommandID id) const;
    static CommandChord defaultChord(CommandID id);
    CommandChord resolvedChord(CommandID id) const;
    EditorCommand resolved(CommandID id) const;
    std::vector<EditorCommand> resolvedCommands() const;
    // The help catalog with the chords in force.
    std::vector<ShortcutGroup> catalogGroups() const;
    // The first monitor command whose chord in force the stroke matches (one copy of
    // the overrides, so one press sees one state).
    std::optional<EditorCommand> monitorCommand(const EditorKeyStroke& stroke) const;

    std::optional<KeymapConflict> occupancy(const CommandChord& chord, CommandID excluding) const;
    // First rule that applies: another command of `resolved` has it (occupied), it is
    // reserved by the desktop, a help-only binding lists it (catalogOnly).
    static std::optional<KeymapConflict> occupancy(const CommandChord& chord, CommandID excluding,
                                                   const ResolvedChords& resolved);
    // The loaded overrides that survive the conflict test against the full candidate map.
    static KeymapOverrides acceptedOverrides(const KeymapOverrides& loaded);

    // The default chord returns the command to its default (see reset); any other chord
    // is checked and then stored and saved.
    KeymapAssignment setOverride(CommandID id, const CommandChord& chord);
    // Removes the command's override, unless another command's override holds its
    // default chord (rejected, occupied by that command; nothing changes). Saves only
    // when something was removed.
    KeymapReset reset(CommandID id);
    // Removes every override and always saves.
    void resetAll();
    // Reads the file again with the start-up rules; never writes.
    void reloadFromDisk();

    // The error of the last save when it failed; nothing after a save that succeeded.
    std::optional<Error> lastSaveError() const;
    // The file this resolver reads and writes (main thread).
    const KeymapStore& store() const { return store_; }

signals:
    // The overrides changed; read them again through the accessors.
    void overridesChanged();
    // A save failed; the change stays for this run. lastSaveError() says why.
    void saveFailed();

private:
    ResolvedChords resolvedSnapshotLocked() const;
    void persist(const KeymapOverrides& copy, bool changed);

    KeymapStore store_;
    mutable std::mutex mutex_;
    KeymapOverrides overrides_;          // guarded by mutex_
    std::optional<Error> lastSaveError_; // guarded by mutex_
};

} // namespace vesk
