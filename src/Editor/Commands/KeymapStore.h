#pragma once
// The user's own chords, in "keymap.json" in the configuration folder
// ($XDG_CONFIG_HOME/Vesk/keymap.json). The file is one JSON object: each member's name
// is a command's raw value (case-sensitive), its value a chord token such as
// "cmd+shift+h". Only chords that differ from the defaults are written; the writer
// sorts the members and pretty-prints them. docs/keymap.md describes the format for
// users.
//
// Reading never fails. A member is skipped alone, and named in ignoredKeys, when its
// name is no command, its value is not a string (a number, null, an object) or its
// token does not parse; a member equal to the default is dropped without a trace.
// Only a file that is not a JSON object as a whole (an array, an empty file, not
// JSON, or more than the 1 MiB a keymap can plausibly need) falls back whole, listed
// as "<root>".
//
// Nothing the user wrote is lost silently: the first save after a load that skipped
// members, fell back whole, or found a file it could not read (no permission, an I/O
// error) first copies the old file to "keymap.json.bak"; when that copy cannot be
// made the save is refused and reports why. Only a missing file has nothing to keep.
//
// The store knows nothing of conflicts between chords; the resolver settles them.
// One thread at a time (its caller is the resolver).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Editor/Commands/CommandChord.h"
#include "Editor/Commands/EditorCommandMap.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

using KeymapOverrides = std::map<CommandID, CommandChord>;

struct KeymapLoad {
    KeymapOverrides overrides;
    std::vector<std::string> ignoredKeys;
    // The file was missing, unreadable or not a JSON object, and no overrides were used.
    bool usedEmptyFallback = false;

    friend bool operator==(const KeymapLoad&, const KeymapLoad&) = default;
};

class KeymapStore {
public:
    static constexpr std::uint64_t kMaxFileBytes = 1 << 20;
    static constexpr const char* kFileName = "keymap.json";
    static constexpr const char* kBackupFileName = "keymap.json.bak";
    static constexpr const char* kRootKey = "<root>";

    // Reads a whole file of at most `maxBytes`; files::readRegularFileCapped unless a
    // test injects failures a root user's file system cannot give.
    using FileReader =
        std::function<Expected<std::string, Error>(const std::filesystem::path& file, std::uint64_t maxBytes)>;

    // No location: defaultStoreURL(). No reader: files::readRegularFileCapped.
    explicit KeymapStore(std::optional<std::filesystem::path> storeURL = std::nullopt, FileReader read = {});

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::filesystem::path backupURL() const;

    KeymapLoad load();
    // Writes the overrides that differ from the defaults, atomically, creating the
    // folder (0700) when missing. The error is also logged.
    Expected<void, Error> save(const KeymapOverrides& overrides);

    // configDirectory()/keymap.json; creates the folder (0700), ignoring a failure (the
    // save reports it). Never a temporary folder.
    static std::filesystem::path defaultStoreURL();

    // The token parser: modifier words ("cmd", "shift", "option", "control") and key
    // names in any letter case, modifiers in any order, each once, the key last; one
    // character or "space", "tab", "left", "right", "up", "down". No white space
    // inside, no empty pieces. A glyph is lower-cased.
    static std::optional<CommandChord> parseToken(std::string_view text);

private:
    std::filesystem::path fileURL_;
    FileReader read_;
    // The last load skipped members, fell back whole or could not read the file: the
    // next save keeps a copy.
    bool backupBeforeSave_ = false;
};

} // namespace vesk
