/*
 * Loads and saves the user's chord overrides as one JSON object, reading through an injectable
 * reader. load() parses each member with parseToken, lists what it skipped and sets
 * backupBeforeSave_ whenever the file existed but could not be taken whole. save() reads that flag
 * and copies the old file to the backup path before replacing it, and it clears the flag only
 * after the new file is written. A save with no load before it therefore writes without keeping a
 * copy, because the flag starts false.
 */
#include "Editor/Commands/KeymapStore.h"

#include <cerrno>

#include <spdlog/spdlog.h>

#include <QString>
#include <QStringList>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The copy kept before a save replaces a file that did not load whole. Larger than the
// read cap, so an oversized file can still be kept; a file beyond this refuses the save.
constexpr std::uint64_t kMaxBackupBytes = 64u << 20;

// No file there: a missing one, or a path through something that is no folder.
bool nothingThere(const Error& error) { return error.code == ErrorCode::fileNoSuchFile || error.sysErrno == ENOTDIR; }

// Every failing path of save() goes through this, so each refused or failed save leaves one
// warning that names the keymap file, even when the failure was in the backup copy.
void logSaveFailure(const fs::path& file, const Error& error) {
    spdlog::warn("keymap: could not save {}: {}", escapedText(file.string()), escapedText(error.message));
}

} // namespace

// Only one branch of each conditional runs, so defaultStoreURL(), and the folder creation inside
// it, runs only when no path is given.
KeymapStore::KeymapStore(std::optional<fs::path> storeURL, FileReader read)
    : fileURL_(storeURL ? std::move(*storeURL) : defaultStoreURL()),
      read_(read ? std::move(read) : FileReader(files::readRegularFileCapped)) {}

// The backup sits beside the keymap file, in its parent folder, whatever the keymap file itself is
// called.
fs::path KeymapStore::backupURL() const { return fileURL_.parent_path() / kBackupFileName; }

fs::path KeymapStore::defaultStoreURL() {
    fs::path folder = paths::configDirectory();
    // A failure shows when the first save reports it.
    (void)files::createDirectories(folder, 0700);
    return folder / kFileName;
}

// Example: " Cmd+Shift+H " trims to "Cmd+Shift+H" and splits into three pieces. Command and shift
// become modifiers, "H" is the last piece, and the result is the glyph "h" with both modifiers.
std::optional<CommandChord> KeymapStore::parseToken(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    // An all-blank token is rejected here. White space inside the token, as in "cmd + h", is
    // caught by the loop below.
    if (trimmed.isEmpty()) return std::nullopt;
    for (QChar c : trimmed)
        if (c.isSpace()) return std::nullopt;

    // KeepEmptyParts turns "cmd++h", a leading '+' or a trailing '+' into an empty piece, which
    // rejects the token. So '+' itself can never be the key.
    const QStringList pieces = trimmed.split(QLatin1Char('+'), Qt::KeepEmptyParts);
    for (const QString& piece : pieces)
        if (piece.isEmpty()) return std::nullopt;

    CommandChord::Modifiers modifiers;
    std::optional<QString> keyText;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString lowered = pieces[i].toLower();
        std::optional<CommandChord::Modifier> word;
        if (lowered == QLatin1String("cmd"))
            word = CommandChord::command;
        else if (lowered == QLatin1String("shift"))
            word = CommandChord::shift;
        else if (lowered == QLatin1String("option"))
            word = CommandChord::option;
        else if (lowered == QLatin1String("control"))
            word = CommandChord::control;
        if (word) {
            // A repeated modifier, as in "shift+shift+a", rejects the token instead of being
            // merged.
            if (modifiers.contains(*word)) return std::nullopt;
            modifiers.insert(*word);
            continue;
        }
        // A piece that is not a modifier is accepted only in the last position, so "h+cmd" fails
        // at its first piece.
        if (i != pieces.size() - 1) return std::nullopt;
        keyText = pieces[i];
    }
    // Every piece was a modifier, as in "cmd+shift", so there is no key.
    if (!keyText) return std::nullopt;

    const QString lowered = keyText->toLower();
    using Key = CommandChord::Key;
    // Named keys are matched case-insensitively before the one-character check, so "Space" becomes
    // Key::space rather than failing as five characters.
    if (lowered == QLatin1String("space")) return CommandChord(Key::space(), modifiers);
    if (lowered == QLatin1String("tab")) return CommandChord(Key::tab(), modifiers);
    if (lowered == QLatin1String("left")) return CommandChord(Key::left(), modifiers);
    if (lowered == QLatin1String("right")) return CommandChord(Key::right(), modifiers);
    if (lowered == QLatin1String("up")) return CommandChord(Key::up(), modifiers);
    if (lowered == QLatin1String("down")) return CommandChord(Key::down(), modifiers);
    const std::string key = keyText->toStdString();
    // Any other key must be a single visible grapheme. The check runs on the original letter case,
    // while the stored glyph is the lower-cased form.
    if (!chordtext::isSingleGrapheme(key) || !chordtext::isVisibleKey(key)) return std::nullopt;
    return CommandChord(Key::glyph(lowered.toStdString()), modifiers);
}

KeymapLoad KeymapStore::load() {
    KeymapLoad result;
    // Reset first so that a flag from an earlier load never outlives this one. Each path below
    // sets it again or leaves it false.
    backupBeforeSave_ = false;

    auto bytes = read_(fileURL_, kMaxFileBytes);
    // A file over kMaxFileBytes is not handled as unreadable here. It falls through with its
    // too-large error and ends as the root fallback below.
    if (!bytes && bytes.error().code != ErrorCode::fileReadTooLarge) {
        result.usedEmptyFallback = true;
        // Missing: nothing of the user's to lose. There but unreadable: what it holds is
        // unknown, so the next save keeps a copy first (or is refused without one).
        if (!nothingThere(bytes.error())) {
            backupBeforeSave_ = true;
            spdlog::warn("keymap: could not read {}, using the default chords: {}", escapedText(fileURL_.string()),
                         escapedText(bytes.error().message));
        }
        return result;
    }
    // A too-large read arrives as an error and counts as a failed parse, so an oversized file is
    // listed under kRootKey and marked for backup like any non-object.
    auto parsed = bytes ? json::parse(*bytes) : Expected<json::Value, Error>(unexpected(bytes.error()));
    if (!parsed || !parsed->is_object()) {
        result.ignoredKeys.emplace_back(kRootKey);
        result.usedEmptyFallback = true;
        backupBeforeSave_ = true;
        return result;
    }

    for (const auto& [name, value] : parsed->items()) {
        const auto id = commandIDFromRawValue(name);
        // parseToken runs only when the name is a command ID and the value is a string. Otherwise
        // the chord stays empty and the name is listed.
        const auto chord = id && value.is_string() ? parseToken(value.get_ref<const std::string&>()) : std::nullopt;
        if (!chord) {
            result.ignoredKeys.push_back(name);
            continue;
        }
        // A chord equal to the command's default is dropped without being listed, so it is neither
        // an override nor a reason to back up.
        if (*chord == EditorCommandMap::command(*id).chord) continue;
        result.overrides.insert_or_assign(*id, *chord);
    }
    // Any skipped member is something the next save would drop, so the old file must be kept
    // first. A load that skipped nothing clears the flag.
    backupBeforeSave_ = !result.ignoredKeys.empty();
    return result;
}

Expected<void, Error> KeymapStore::save(const KeymapOverrides& overrides) {
    json::Value object = json::Value::object();
    for (const auto& [id, chord] : overrides)
        if (chord != EditorCommandMap::command(id).chord) object[std::string(rawValue(id))] = chord.token();
    auto encoded = json::encode(object, json::Style::pretty);
    if (!encoded) {
        logSaveFailure(fileURL_, encoded.error());
        return unexpected(encoded.error());
    }
    std::string text = std::move(*encoded);
    text += '\n';

    // Missing folders are made here; a failure shows in the write below.
    (void)files::createDirectories(fileURL_.parent_path(), 0700);

    // This runs only when the last load could not take the file whole. The old file is read under
    // the larger kMaxBackupBytes cap, so a file that load refused for size can still be copied.
    if (backupBeforeSave_) {
        auto old = read_(fileURL_, kMaxBackupBytes);
        if (old) {
            // The copy is written atomically with mode 0600. If it fails, the keymap file is left
            // untouched and the save is refused.
            if (auto kept = files::writeFileAtomically(backupURL(), *old, 0600); !kept) {
                Error error =
                    makeError(ErrorCode::fileWriteFailed,
                              "could not keep a copy of the old keymap before replacing it: " + kept.error().message,
                              kept.error().sysErrno);
                logSaveFailure(fileURL_, error);
                return unexpected(std::move(error));
            }
        } else if (!nothingThere(old.error())) {
            Error error = makeError(
                old.error().code, "could not keep a copy of the old keymap before replacing it: " + old.error().message,
                old.error().sysErrno);
            logSaveFailure(fileURL_, error);
            return unexpected(std::move(error));
        }
    }

    if (auto written = files::writeFileAtomically(fileURL_, text, 0644); !written) {
        logSaveFailure(fileURL_, written.error());
        return unexpected(written.error());
    }
    // The flag is cleared only after a successful write, so a failed write makes the next attempt
    // keep a copy again.
    backupBeforeSave_ = false;
    return {};
}

} // namespace vesk
