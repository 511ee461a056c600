#pragma once
// Preset documents on disk and in the built-in pack.
//
// The user's presets live one per file in a folder ("Presets" in the application's
// support folder), named by the preset's upper-case id with the extension ".json":
// pretty-printed JSON with sorted keys {"id", "name", "recipe"} (and "why" for a
// preset that has one). The folder is created only by a save; reading it never fails,
// unreadable, oversized or damaged files are left out, each logged and counted.
//
// The built-in pack is a roster "INDEX.json" ({"presets": [entry, ...]}) naming one
// document per preset ({"name", "why", "recipe"}). The loader works on bytes: where the
// bytes come from (a compiled-in resource) is the caller's business.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Presets/Preset.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

namespace PresetStore {

namespace fs = std::filesystem;

// The largest user-preset file read; one byte more and the file is skipped.
inline constexpr std::uint64_t maxDocumentBytes = 16'777'216;

// Three-way comparison of two names for the listing (negative, 0, positive).
using NameOrder = std::function<int(const std::string&, const std::string&)>;

// The application support folder's "Presets"; not created here.
fs::path defaultDirectory();

// Every readable preset of `folder` (not descending, hidden files left out, extension
// "json" in any case, at most maxDocumentBytes read from the one open descriptor),
// stably sorted by name under `order` (default: case-insensitive by ASCII letters),
// names that compare the same by id text. A folder that cannot be listed gives none.
// A preset written by a newer version is left out; one at version 1 is read at the
// current version (subject masks one focus each).
std::vector<Preset> userPresets(const fs::path& folder, const NameOrder& order = {});

// A ".json" file of the folder that is no readable preset, and why.
struct UnreadablePreset {
    std::string fileName;
    std::string reason;
    friend bool operator==(const UnreadablePreset&, const UnreadablePreset&) = default;
};
struct UserPresetListing {
    std::vector<Preset> presets;            // as userPresets lists them
    std::vector<UnreadablePreset> unreadable; // by file name; each one is also logged
};
// The same listing with the files left out: every file the listing would read (not
// hidden, extension "json") that does not yield a preset is logged with its reason.
UserPresetListing listUserPresets(const fs::path& folder, const NameOrder& order = {});

// Writes the preset's document atomically as `folder`/<id>.json, creating the folder.
// A recipe that lost data when it was read is refused first, before the folder is
// touched (the same refusal that protects sidecars).
Expected<void, RecipeSaveError> save(const Preset& preset, const fs::path& folder);

// The document of a preset, as save writes it.
Expected<std::string, Error> encode(const Preset& preset);

// The identifier of the built-in preset named `name` (already trimmed): the same on
// every machine and in every run.
std::string stableID(std::string_view name);

// Blanks and line breaks removed from both ends.
std::string trimmed(std::string_view text);

} // namespace PresetStore

namespace BuiltInPresetPack {

struct LoadError {
    enum class Kind { missingFile, invalidDocument, duplicateFile, duplicateName, missingIndex, invalidIndex };
    Kind kind = Kind::invalidIndex;
    std::string payload; // the roster entry, or the trimmed name for duplicateName

    std::string description() const;
    friend bool operator==(const LoadError&, const LoadError&) = default;
};

// The bytes of the document a roster entry names, or nothing.
using FileData = std::function<std::optional<std::string>(const std::string& entry)>;

// The whole pack in roster order; the first problem fails the load, nothing partial. A
// document written by a newer version is invalidDocument.
Expected<std::vector<Preset>, LoadError> load(std::string_view indexData, const FileData& fileData);

// The resource base name a roster entry names: its last path component without the
// extension ("looks/Dusk.json", "Dusk.json" and "Dusk" all give "Dusk").
std::string resourceName(const std::string& entry);

} // namespace BuiltInPresetPack

} // namespace vesk
