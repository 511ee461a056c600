/*
 * Reads, writes and names preset documents. A folder listing reads each candidate ".json" file
 * under a size cap, parses it with tree and list caps, and sorts the presets by name and then id.
 * Any file that fails is logged and kept as an unreadable entry. Saving refuses a recipe with
 * decode loss, canonicalises the id and writes the file atomically under that id. The built-in
 * loader parses a roster, reads each named document through a caller-given function and trims
 * names. It derives deterministic ids from the trimmed names, and the first bad entry fails the
 * whole pack.
 */
#include "Engine/Presets/PresetStore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Log/Log.h"

namespace vesk {

namespace {

// Length of the white-space or line-break character at the start of `s`, or 0: ASCII
// blanks and breaks, and the Unicode spaces and separators (NEL, no-break space, the
// typographic spaces, line and paragraph separators, ideographic space).
std::size_t spaceAtStart(std::string_view s) {
    // Returns a byte count rather than a character count, so callers strip a whole UTF-8 sequence
    // at once and never cut one in half.
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (std::string_view(" \t\n\r\v\f").find(s[0]) != std::string_view::npos) return 1;
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3; // U+1680
        if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;                                               // U+2000...200A, 2028, 2029, 202F
        if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3; // U+205F
        if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3; // U+3000
    }
    return 0;
}

// Tries suffixes of 1, 2 and 3 bytes and accepts the first one that is exactly one space
// character. For example, "Dusk" followed by C2 A0 fails at length 1 and matches at length 2,
// giving 2.
std::size_t spaceAtEnd(std::string_view s) {
    for (std::size_t len : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        if (s.size() < len) break;
        if (spaceAtStart(s.substr(s.size() - len)) == len) return len;
    }
    return 0;
}

const log::Logger& presetLogger() {
    // The logger lookup runs once, on first use; later calls return the same reference.
    static const log::Logger& logger = log::named("presets");
    return logger;
}

// Only the ASCII letters are folded before comparing. When one name is a prefix of the other, the
// shorter one sorts first: "Dusk" against "dusky" gives -1.
int asciiCaseInsensitive(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Limits while a user preset is parsed: the recipe's lists as its sidecar limits them
// (one level deeper, under "recipe"), and a tree no larger than a genuine one needs.
json::ParseCaps documentParseCaps() {
    json::ParseCaps caps;
    // The parsed tree may take at most 96 MiB.
    caps.maxTreeBytes = std::size_t(96) << 20;
    // Mask and spot counts are capped only at depth 2, the recipe's own lists. Strokes and their
    // points are capped at any depth, wherever they are nested.
    caps.maxArrayLength = [](std::string_view key, int depth) -> std::optional<std::size_t> {
        if (depth == 2 && key == "locals") return EditRecipe::maxLocalAdjustments;
        if (depth == 2 && key == "spots") return EditRecipe::maxSpotEdits;
        if (key == "strokes") return EditRecipe::maxBrushStrokes;
        if (key == "points") return EditRecipe::maxBrushStrokePoints;
        return std::nullopt;
    };
    return caps;
}

// Gives null when the key is missing or its value is not text. The pointer points into `object`
// and lives only as long as it does.
const std::string* stringMember(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// A newer program wrote the recipe: what it added was not read, and applying the rest
// would write an incomplete look into a photo. Refused, as such a sidecar is.
bool namesNewerSchemaVersion(const EditRecipe& recipe) {
    // A recipe with no decode-loss record is never refused here.
    return recipe.decodeLoss() && recipe.decodeLoss()->newerSchemaVersion();
}

// A user preset, or why the document is not one (for the log).
Expected<Preset, std::string> decodeUserPreset(std::string_view bytes) {
    // Each check returns a reason for the log, so a file that fails is reported rather than
    // silently dropped.
    auto parsed = json::parse(bytes, documentParseCaps());
    if (!parsed) return unexpected("not a preset document (" + parsed.error().message + ")");
    if (!parsed->is_object()) return unexpected(std::string("not a preset document"));
    const json::Value& doc = *parsed;
    const std::string* idText = stringMember(doc, "id");
    const std::string* name = stringMember(doc, "name");
    if (!idText || !name) return unexpected(std::string("not a preset document (no id or name)"));
    // The preset keeps the canonical form returned here, not the id text as written in the file.
    auto id = canonicalUuidString(*idText);
    if (!id) return unexpected(std::string("not a preset document (its id is not a UUID)"));
    std::optional<std::string> why;
    // A "why" that is null counts as absent. One that is present but not text rejects the whole
    // document.
    if (auto it = doc.find("why"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return unexpected(std::string("not a preset document (\"why\" is not text)"));
        why = it->get<std::string>();
    }
    auto recipeIt = doc.find("recipe");
    if (recipeIt == doc.end()) return unexpected(std::string("not a preset document (no recipe)"));
    auto recipe = EditRecipe::fromJson(*recipeIt);
    if (!recipe) return unexpected("its recipe could not be read (" + recipe.error().message + ")");
    if (!EditRecipe::assertWithinResourceCaps(*recipe))
        return unexpected(std::string("its recipe is beyond the limits a recipe may have"));
    // The newer-version refusal comes before the legacy mask upgrade below, so a document from a
    // newer program is never rewritten to the current version.
    if (namesNewerSchemaVersion(*recipe)) return unexpected(std::string("a newer version of Vesk wrote it"));
    // The folder holds looks this program saved, and it reads subject masks one focus
    // each: version 1 there is the mark of built-in presets that named no version and
    // switched the photo they touched to one shared focus. The masks of such a preset
    // were placed one focus each and are read so again.
    if (recipe->usesLegacySharedSubjectMask()) recipe->schemaVersion = EditRecipe::perFocusSubjectMaskVersion;
    return Preset(*id, *name, std::move(why), std::move(recipe).value());
}

// Writes `v` into bytes at..at+7 with the most significant byte first. For example, v =
// 0x0102030405060708 puts 0x01 at `at` and 0x08 at at+7.
void appendBigEndian(std::array<std::uint8_t, 16>& bytes, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

} // namespace

namespace PresetStore {

fs::path defaultDirectory() { return paths::applicationSupportDirectory() / "Presets"; }

// Strips repeatedly from each end, so a mix of spaces, such as "  " followed by an ideographic
// space, then "Dusk\n", gives "Dusk". Spaces inside the text are kept.
std::string trimmed(std::string_view text) {
    while (std::size_t n = spaceAtStart(text)) text.remove_prefix(n);
    while (std::size_t n = spaceAtEnd(text)) text.remove_suffix(n);
    return std::string(text);
}

// A folder that cannot be opened gives an empty listing. An iteration error part-way ends the loop
// but keeps what was already read.
UserPresetListing listUserPresets(const fs::path& folder, const NameOrder& order) {
    UserPresetListing listing;
    std::vector<Preset>& out = listing.presets;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return listing;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string fileName = path.filename().string();
        // Files starting with "." are hidden and are neither read nor counted as unreadable.
        if (fileName.empty() || fileName[0] == '.') continue;
        std::string extension = path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // The extension is lower-cased first, so "Dusk.JSON" is read too.
        if (extension != ".json") continue;
        // One descriptor: opened without blocking, checked to be a regular file, and
        // read up to one byte past the cap, so a file growing after the check is
        // still refused.
        auto bytes = files::readRegularFileCapped(path, maxDocumentBytes);
        Expected<Preset, std::string> preset =
            bytes ? decodeUserPreset(*bytes) : unexpected("the file could not be read (" + bytes.error().message + ")");
        if (preset) {
            out.push_back(std::move(*preset));
            continue;
        }
        // A preset the user saved must not vanish without a word: the log names the
        // file and why, the presets menu counts it.
        presetLogger().warning(
            fmt::format("the preset {} could not be read: {}", escapedText(fileName), escapedText(preset.error())));
        listing.unreadable.push_back({fileName, std::move(preset.error())});
    }
    // Ties on name are broken by id, so equal names come out in the same order whatever order the
    // directory yields them in.
    const NameOrder compare = order ? order : NameOrder(asciiCaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&](const Preset& a, const Preset& b) {
        const int c = compare(a.name, b.name);
        if (c != 0) return c < 0;
        return a.id < b.id;
    });
    // Unreadable files are sorted by plain byte order of their file names.
    std::sort(listing.unreadable.begin(), listing.unreadable.end(),
              [](const UnreadablePreset& a, const UnreadablePreset& b) { return a.fileName < b.fileName; });
    return listing;
}

// Drops the unreadable list; those files are still logged.
std::vector<Preset> userPresets(const fs::path& folder, const NameOrder& order) {
    return listUserPresets(folder, order).presets;
}

// "why" is written only when the preset has one. A user preset saved without one therefore reads
// back with none.
Expected<std::string, Error> encode(const Preset& preset) {
    json::Value doc = json::Value::object();
    doc["id"] = preset.id;
    doc["name"] = preset.name;
    doc["recipe"] = preset.recipe.toJson();
    if (preset.why) doc["why"] = *preset.why;
    return json::encode(doc, json::Style::pretty);
}

// The steps run in order: decode-loss refusal, id check and folder creation, then the write. The
// first failure stops the save, so a refused recipe creates no folder.
Expected<void, RecipeSaveError> save(const Preset& preset, const fs::path& folder) {
    if (const auto& loss = preset.recipe.decodeLoss())
        return unexpected(RecipeSaveError{PersistenceError{PersistenceError::Kind::decodeLoss, *loss}, {}});
    // The id names the file: only a canonical UUID may.
    const auto id = canonicalUuidString(preset.id);
    if (!id)
        return unexpected(RecipeSaveError{
            std::nullopt, makeError(ErrorCode::fileWriteFailed, "the preset's identifier is not a UUID")});
    if (auto made = files::createDirectories(folder); !made)
        return unexpected(RecipeSaveError{std::nullopt, made.error()});
    // The stored copy carries the canonical id, so the document's "id" and its file name agree.
    Preset stored = preset;
    stored.id = *id;
    auto bytes = encode(stored);
    if (!bytes) return unexpected(RecipeSaveError{std::nullopt, bytes.error()});
    if (auto written = files::writeFileAtomically(folder / (*id + ".json"), *bytes); !written)
        return unexpected(RecipeSaveError{std::nullopt, written.error()});
    return {};
}

// The namespace prefix means the hashed text is never the bare name. The same trimmed name gives
// the same 36-character id on every run.
std::string stableID(std::string_view name) {
    std::string text = "Vesk.Preset.builtIn::";
    text.append(name);
    constexpr std::uint64_t p = 0x100000001B3ULL;
    std::uint64_t a = 0xCBF29CE484222325ULL;
    std::uint64_t b = 0x109951632D72D3B5ULL;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint64_t byte = static_cast<unsigned char>(text[i]);
        // Bytes at even positions feed hash `a`, and bytes at odd positions feed hash `b`. Each
        // step XORs the byte in and then multiplies by `p`.
        if (i % 2 == 0)
            a = (a ^ byte) * p;
        else
            b = (b ^ byte) * p;
    }
    const std::uint64_t n = text.size();
    // Folds the text length into both halves, in a different way for each half.
    a = (a ^ n) * p;
    b = (b ^ (n * 31)) * p;
    std::array<std::uint8_t, 16> bytes{};
    appendBigEndian(bytes, 0, a);
    appendBigEndian(bytes, 8, b);
    // Forces the UUID version and variant bits, so the result has valid UUID text as
    // canonicalUuidString expects.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout in upper-case hex.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace PresetStore

namespace BuiltInPresetPack {

std::string LoadError::description() const {
    switch (kind) {
    case Kind::missingFile:
        return "INDEX.json lists " + payload + ", but the file is missing";
    case Kind::invalidDocument:
        return payload + " is not a complete preset document (name, why, recipe)";
    case Kind::duplicateFile:
        return "INDEX.json lists " + payload + " more than once";
    case Kind::duplicateName:
        return "built-in name " + payload + " appears more than once";
    case Kind::missingIndex:
        return "INDEX.json is missing from the resource bundle";
    case Kind::invalidIndex:
        return "INDEX.json is not a valid preset roster";
    }
    // Reached only by a value outside the listed kinds.
    return {};
}

std::string resourceName(const std::string& entry) { return std::filesystem::path(entry).stem().string(); }

// Any roster problem is invalidIndex with an empty payload. That includes unparseable JSON, a
// non-object, a missing or non-array "presets" and any non-text entry.
Expected<std::vector<Preset>, LoadError> load(std::string_view indexData, const FileData& fileData) {
    using K = LoadError::Kind;
    auto index = json::parse(indexData);
    if (!index || !index->is_object()) return unexpected(LoadError{K::invalidIndex, {}});
    auto list = index->find("presets");
    if (list == index->end() || !list->is_array()) return unexpected(LoadError{K::invalidIndex, {}});
    std::vector<std::string> entries;
    for (const auto& item : *list) {
        if (!item.is_string()) return unexpected(LoadError{K::invalidIndex, {}});
        entries.push_back(item.get<std::string>());
    }

    std::set<std::string> seenEntries;
    std::set<std::string> seenNames;
    std::vector<Preset> out;
    out.reserve(entries.size());
    for (const std::string& entry : entries) {
        // Duplicates are matched on the exact entry text, so "Dusk.json" and "looks/Dusk.json"
        // count as different entries.
        if (!seenEntries.insert(entry).second) return unexpected(LoadError{K::duplicateFile, entry});
        // A missing `fileData` function is treated like a file it cannot supply: missingFile.
        auto bytes = fileData ? fileData(entry) : std::nullopt;
        if (!bytes) return unexpected(LoadError{K::missingFile, entry});
        auto doc = json::parse(*bytes);
        if (!doc || !doc->is_object()) return unexpected(LoadError{K::invalidDocument, entry});
        const std::string* name = stringMember(*doc, "name");
        const std::string* why = stringMember(*doc, "why");
        auto recipeIt = doc->find("recipe");
        if (!name || !why || recipeIt == doc->end()) return unexpected(LoadError{K::invalidDocument, entry});
        auto recipe = EditRecipe::fromJson(*recipeIt);
        if (!recipe || namesNewerSchemaVersion(*recipe)) return unexpected(LoadError{K::invalidDocument, entry});
        std::string trimmedName = PresetStore::trimmed(*name);
        std::string trimmedWhy = PresetStore::trimmed(*why);
        // Name and intent are trimmed before the emptiness check, so whitespace-only text is
        // invalidDocument.
        if (trimmedName.empty() || trimmedWhy.empty()) return unexpected(LoadError{K::invalidDocument, entry});
        // Duplicate names are checked after trimming, so "Dusk" and " Dusk " collide as
        // duplicateName with payload "Dusk".
        if (!seenNames.insert(trimmedName).second) return unexpected(LoadError{K::duplicateName, trimmedName});
        std::string id = PresetStore::stableID(trimmedName);
        out.emplace_back(std::move(id), std::move(trimmedName), std::move(trimmedWhy), std::move(recipe).value());
    }
    return out;
}

} // namespace BuiltInPresetPack

} // namespace vesk
