// The sidecar files of a recipe: naming, loading, saving, quarantine of unreadable
// sidecars and the listing of quarantine backups.
#include "Engine/Recipe/EditRecipe.h"

#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

#include <fmt/format.h>

#include "Localization/L10n.h"
#include "Platform/Foundation/Files.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Success of stat alone decides, so any kind of entry at the path counts as present, a directory
// included.
bool fileExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Appends to the whole file name instead of replacing its extension: "a.dng" with "vesk.json"
// gives "a.dng.vesk.json".
fs::path appendingExtension(const fs::path& path, const std::string& extension) {
    return fs::path(path.string() + "." + extension);
}

// Sidecars whose load failed without them being moved aside. Saving over such a file
// is refused while the very same file (device and inode) is still there, so a sidecar
// that could not be read is never replaced by a fresh recipe.
class ProtectedSidecars {
public:
    // A function-local static, so one registry serves the whole process and is built on first use.
    static ProtectedSidecars& shared() {
        static ProtectedSidecars instance;
        return instance;
    }

    // A path that cannot be stat-ed is not recorded. Protecting the same path again overwrites the
    // identity stored earlier.
    void protect(const fs::path& sidecar) {
        struct stat st {};
        if (::stat(sidecar.c_str(), &st) != 0) return;
        std::lock_guard lock(mutex_);
        entries_[sidecar.string()] = {st.st_dev, st.st_ino};
    }

    void release(const fs::path& sidecar) {
        std::lock_guard lock(mutex_);
        entries_.erase(sidecar.string());
    }

    // The identity is copied out under the lock and stat runs after the lock is dropped, so the
    // mutex is not held across file-system calls; release() then takes it again.
    bool isProtected(const fs::path& sidecar) {
        Identity wanted;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(sidecar.string());
            if (it == entries_.end()) return false;
            wanted = it->second;
        }
        struct stat st {};
        if (::stat(sidecar.c_str(), &st) != 0 || st.st_dev != wanted.dev || st.st_ino != wanted.ino) {
            release(sidecar); // gone or replaced by someone else: nothing left to protect
            return false;
        }
        return true;
    }

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Identity> entries_;
};

// The first existing candidate wins in sidecarCandidates order, so a sidecar under the current
// name hides both legacy names.
std::optional<fs::path> existingSidecar(const fs::path& image) {
    for (const auto& candidate : EditRecipe::sidecarCandidates(image)) {
        if (fileExists(candidate)) return candidate;
    }
    return std::nullopt;
}

// Every refusal on content or limits shares the fileReadCorruptFile code; only the message
// differs.
Error corruptFile(const std::string& why) { return makeError(ErrorCode::fileReadCorruptFile, why); }

// Reading cuts a local's operands to the cap and counts the rest as lost; a document
// that holds more than that is refused before reading, like any other beyond a limit.
Expected<void, Error> checkRawOperandCounts(const Json& document) {
    // A document without a "locals" array passes this check.
    const Json* locals = jsonread::member(document, "locals");
    if (!locals || !locals->is_array()) return {};
    for (const Json& local : *locals) {
        const Json* operands = jsonread::member(local, "maskOperands");
        // Only a count strictly above the cap fails; exactly maxMaskOperands operands is allowed.
        if (operands && operands->is_array() && operands->size() > LocalAdjustment::maxMaskOperands) {
            return unexpected(corruptFile("a local adjustment has too many mask operands"));
        }
    }
    return {};
}

// The load limits as the document is parsed: lists are counted as written (entries that
// reading would drop count too), and the tree may not grow beyond what a genuine
// sidecar needs (a few megabytes), so loading any file within maxSidecarBytes costs
// well under 256 MB: the tree, and as much again while it is released.
json::ParseCaps sidecarParseCaps() {
    json::ParseCaps caps;
    // 96 shifted left by 20 is 96 MiB for the parsed tree.
    caps.maxTreeBytes = std::size_t(96) << 20;
    // "locals" and "spots" are capped only at depth 1, while "strokes" and "points" are capped at
    // any depth. Every other array gets no length cap from this callback.
    caps.maxArrayLength = [](std::string_view key, int depth) -> std::optional<std::size_t> {
        if (depth == 1 && key == "locals") return EditRecipe::maxLocalAdjustments;
        if (depth == 1 && key == "spots") return EditRecipe::maxSpotEdits;
        if (key == "strokes") return EditRecipe::maxBrushStrokes;
        if (key == "points") return EditRecipe::maxBrushStrokePoints;
        return std::nullopt;
    };
    return caps;
}

std::string quarantineStamp() {
    // The stamp is local time in the fixed 15-character form year-month-day, a hyphen, then
    // hour-minute-second, which fits the 32-byte buffer.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// An empty view counts as all digits, so callers check lengths before relying on this.
bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Newest first: a later stamp wins, then the higher collision number; ties keep the first.
bool isNewer(const RecoveryBackupName& a, const RecoveryBackupName& b) {
    // Stamps are fixed-width digit strings, so comparing them as strings orders them in time.
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.collision > b.collision;
}

} // namespace

// An unreadable sidecar gives its own reason. Otherwise a newer schema version is reported ahead
// of the general summary of partial loss.
std::string PersistenceError::errorDescription() const {
    if (kind == Kind::unreadableSidecar) {
        return L10n::tr("the sidecar could not be read; it is protected from overwrite until it is moved aside",
                        "Unreadable sidecar save-block reason");
    }
    if (const auto newer = loss.newerSchemaVersion()) {
        return L10n::trf("a newer version of Vesk wrote this sidecar (schema version %@); it is protected from overwrite",
                         {fmt::format("{}", *newer)}, "Newer sidecar save-block reason");
    }
    return L10n::trf("sidecar data could only be partially read (%@); the original sidecar is protected from overwrite",
                     {loss.summary()}, "Partial sidecar decode save-block reason");
}

// A save refusal takes precedence; otherwise the underlying error's message is used.
std::string RecipeSaveError::description() const { return refusal ? refusal->errorDescription() : error.message; }

EditRecipe::Path EditRecipe::sidecarURL(const Path& image) { return appendingExtension(image, "vesk.json"); }
EditRecipe::Path EditRecipe::legacySidecarURL(const Path& image) { return appendingExtension(image, "tarnix.json"); }
// Drops the image's own extension first: "a.dng" gives "a.tarnix.json".
EditRecipe::Path EditRecipe::legacyBasenameSidecarURL(const Path& image) {
    Path stem = image;
    stem.replace_extension();
    return appendingExtension(stem, "tarnix.json");
}

// Names can coincide. For an image "a" with no extension, replace_extension changes nothing, so
// the basename name equals the legacy name. Duplicates are therefore dropped while the first-seen
// order is kept.
std::vector<EditRecipe::Path> EditRecipe::sidecarCandidates(const Path& image) {
    std::vector<Path> out;
    for (Path p : {sidecarURL(image), legacySidecarURL(image), legacyBasenameSidecarURL(image)}) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
    return out;
}

// Applies to the decoded recipe the same limits that the parse caps and the operand check applied
// to the raw document. Strokes and points are checked only inside brush mask terms.
Expected<void, Error> EditRecipe::assertWithinResourceCaps(const EditRecipe& recipe) {
    if (recipe.locals.size() > maxLocalAdjustments) return unexpected(corruptFile("too many local adjustments"));
    if (recipe.spots.size() > maxSpotEdits) return unexpected(corruptFile("too many spots"));
    for (const LocalAdjustment& local : recipe.locals) {
        if (local.maskOperands.size() > LocalAdjustment::maxMaskOperands) {
            return unexpected(corruptFile("a local adjustment has too many mask operands"));
        }
        for (const MaskTerm& term : local.maskTerms()) {
            const BrushMask* brush = term.spec.get<BrushMask>();
            if (!brush) continue;
            if (brush->strokes.size() > maxBrushStrokes)
                return unexpected(corruptFile("a brush mask has too many strokes"));
            for (const BrushStroke& stroke : brush->strokes) {
                if (stroke.points.size() > maxBrushStrokePoints) {
                    return unexpected(corruptFile("a brush stroke has too many points"));
                }
            }
        }
    }
    return {};
}

// The order is size, then parsing under caps, then the raw operand count, then the tolerant
// reader, then the caps on the result. The raw count must run before fromJson, because reading
// cuts operands to the cap and the excess would no longer be visible.
Expected<EditRecipe, Error> EditRecipe::decode(std::string_view bytes) {
    if (bytes.size() > maxSidecarBytes) {
        return unexpected(makeError(ErrorCode::fileReadTooLarge,
                                    fmt::format("a recipe document is larger than {} bytes", maxSidecarBytes)));
    }
    auto parsed = json::parse(bytes, sidecarParseCaps());
    if (!parsed) return unexpected(parsed.error());
    if (auto raw = checkRawOperandCounts(*parsed); !raw) return unexpected(raw.error());
    auto recipe = fromJson(*parsed);
    if (!recipe) return unexpected(recipe.error());
    if (auto caps = assertWithinResourceCaps(*recipe); !caps) return unexpected(caps.error());
    return recipe;
}

// A missing sidecar is a success with no recipe, which differs from a failed load.
Expected<std::optional<EditRecipe>, Error> EditRecipe::load(const Path& image) {
    auto sidecar = existingSidecar(image);
    if (!sidecar) return std::optional<EditRecipe>();

    // Every failure path protects the file that was found, so a later save() refuses to overwrite
    // it until it is moved aside or replaced.
    auto fail = [&](Error error) {
        ProtectedSidecars::shared().protect(*sidecar);
        return unexpected(std::move(error));
    };
    auto bytes = files::readRegularFileCapped(*sidecar, maxSidecarBytes);
    if (!bytes) return fail(bytes.error());
    auto recipe = decode(*bytes);
    if (!recipe) return fail(recipe.error());
    // A successful load lifts any protection left on the same path by an earlier failed load.
    ProtectedSidecars::shared().release(*sidecar);
    return std::optional<EditRecipe>(std::move(recipe).value());
}

Expected<void, RecipeSaveError> EditRecipe::save(const Path& image) const {
    // A recipe that lost data while decoding is refused before any file is examined.
    if (decodeLoss_) {
        return unexpected(RecipeSaveError{PersistenceError{PersistenceError::Kind::decodeLoss, *decodeLoss_}, {}});
    }
    // Every candidate is checked, so a protected legacy sidecar also blocks writing under the
    // current name.
    for (const auto& candidate : sidecarCandidates(image)) {
        if (ProtectedSidecars::shared().isProtected(candidate)) {
            return unexpected(RecipeSaveError{PersistenceError{PersistenceError::Kind::unreadableSidecar, {}}, {}});
        }
    }
    auto bytes = encode(json::Style::pretty);
    if (!bytes) return unexpected(RecipeSaveError{std::nullopt, bytes.error()});
    // The write always goes to the current name, even when the recipe was loaded from a legacy
    // sidecar.
    if (auto written = files::writeFileAtomically(sidecarURL(image), *bytes); !written) {
        return unexpected(RecipeSaveError{std::nullopt, written.error()});
    }
    return {};
}

std::optional<EditRecipe::Path> EditRecipe::quarantineUnreadableSidecar(const Path& image, const Error& loadError) {
    // Only what was read and found wanting is moved; a file the system failed to hand
    // us (an I/O error, no permission, not a regular file) is left alone.
    if (!loadError.isContentError() && loadError.code != ErrorCode::fileReadTooLarge) return std::nullopt;
    auto sidecar = existingSidecar(image);
    if (!sidecar) return std::nullopt;
    // One stamp serves all attempts, which gives up to ten names: stamp.bak, then stamp-1.bak
    // through stamp-9.bak.
    const std::string stamp = quarantineStamp();
    for (int n = 0; n <= 9; ++n) {
        std::string suffix = n == 0 ? stamp + ".bak" : fmt::format("{}-{}.bak", stamp, n);
        Path backup = appendingExtension(*sidecar, suffix);
        // A fileExists error moves on to the next number; any other error gives up at once. If all
        // ten names are taken, the function returns nothing.
        auto moved = files::renameNoReplace(*sidecar, backup);
        if (moved) {
            // The path that was moved away is no longer protected, so a fresh sidecar may be saved
            // there.
            ProtectedSidecars::shared().release(*sidecar);
            return backup;
        }
        if (moved.error().code != ErrorCode::fileExists) return std::nullopt;
    }
    return std::nullopt;
}

// Example: "x.vesk.json.DDDDDDDD-TTTTTT-2.bak", where D and T are digits, yields sidecarName
// "x.vesk.json", timestamp "DDDDDDDD-TTTTTT" and collision 2.
std::optional<RecoveryBackupName> parseRecoveryBackupName(std::string_view name) {
    if (!name.ends_with(".bak")) return std::nullopt;
    name.remove_suffix(4);
    auto dot = name.rfind('.');
    // A dot at position 0 would leave an empty sidecar name.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    RecoveryBackupName out;
    out.sidecarName = std::string(name.substr(0, dot));
    std::string_view stamp = name.substr(dot + 1);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        auto hyphen = stamp.find('-', start);
        pieces.push_back(
            stamp.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
        if (hyphen == std::string_view::npos) break;
        start = hyphen + 1;
    }
    // The stamp is split at every hyphen: two pieces mean no collision number, three carry one,
    // and any other count is rejected.
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    if (pieces[0].size() != 8 || pieces[1].size() != 6 || !allDigits(pieces[0]) || !allDigits(pieces[1]))
        return std::nullopt;
    if (pieces.size() == 3) {
        // At most 18 digits keeps stoll within range, since the largest 64-bit signed value has 19
        // digits.
        if (pieces[2].empty() || pieces[2].size() > 18 || !allDigits(pieces[2])) return std::nullopt;
        out.collision = std::stoll(std::string(pieces[2]));
    }
    out.timestamp = fmt::format("{}-{}", pieces[0], pieces[1]);
    return out;
}

// Images are grouped by folder so each folder is listed once. Only images without a sidecar under
// the current name are looked up.
Expected<std::map<EditRecipe::Path, EditRecipe::Path>, Error>
EditRecipe::unresolvedRecoveryBackups(const std::vector<Path>& images) {
    std::map<Path, std::vector<Path>> byFolder;
    for (const Path& image : images) byFolder[image.parent_path()].push_back(image);

    std::map<Path, Path> result;
    for (const auto& [folder, folderImages] : byFolder) {
        std::vector<const Path*> pending;
        for (const Path& image : folderImages) {
            // A legacy-named sidecar does not count here; only the current name marks an image as
            // having a sidecar.
            if (!fileExists(sidecarURL(image))) pending.push_back(&image);
        }
        if (pending.empty()) continue;

        std::map<std::string, std::pair<RecoveryBackupName, Path>> newest;
        std::error_code ec;
        // An empty parent path means the current directory.
        fs::directory_iterator it(folder.empty() ? Path(".") : folder, ec);
        if (ec)
            return unexpected(makeError(ErrorCode::fileReadFailed,
                                        fmt::format("cannot list {}: {}", escapedText(folder.string()), ec.message()), ec.value()));
        // increment(ec) reports listing errors through ec instead of throwing, and each one ends
        // the whole call with an error.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return unexpected(makeError(ErrorCode::fileReadFailed,
                                            fmt::format("cannot list {}: {}", escapedText(folder.string()), ec.message()),
                                            ec.value()));
            std::string name = it->path().filename().string();
            // Hidden entries are skipped even when their names parse as backups.
            if (name.starts_with(".")) continue;
            auto parsed = parseRecoveryBackupName(name);
            if (!parsed) continue;
            // Only the newest backup is kept for each sidecar name found in the folder.
            auto found = newest.find(parsed->sidecarName);
            if (found == newest.end() || isNewer(*parsed, found->second.first)) {
                newest[parsed->sidecarName] = {*parsed, it->path()};
            }
        }
        for (const Path* image : pending) {
            const std::pair<RecoveryBackupName, Path>* best = nullptr;
            // The newest backup is chosen across all candidate names. On a tie the earlier
            // candidate stays, which puts the current name first.
            for (const Path& candidate : sidecarCandidates(*image)) {
                auto found = newest.find(candidate.filename().string());
                if (found == newest.end()) continue;
                if (!best || isNewer(found->second.first, best->first)) best = &found->second;
            }
            // Images with no matching backup get no entry in the result.
            if (best) result[*image] = best->second;
        }
    }
    return result;
}

Expected<std::optional<EditRecipe::Path>, Error> EditRecipe::unresolvedRecoveryBackup(const Path& image) {
    auto all = unresolvedRecoveryBackups({image});
    if (!all) return unexpected(all.error());
    auto it = all->find(image);
    // A missing entry means the image has no unresolved backup; an error comes only from listing
    // the folder.
    if (it == all->end()) return std::optional<Path>();
    return std::optional<Path>(it->second);
}

} // namespace vesk
