#pragma once
// The complete, non-destructive develop document of one image: every setting the
// develop chain needs. A plain value: copied into render requests, undo entries,
// presets and save requests, compared for equality, stored as one JSON object in the
// image's sidecar file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Engine/Recipe/CropSpec.h"
#include "Engine/Recipe/DecodeLoss.h"
#include "Engine/Recipe/DeblurSpec.h"
#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/LUTRef.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/QuickFinishState.h"
#include "Engine/Recipe/RAWParams.h"
#include "Engine/Recipe/SharedVector.h"
#include "Engine/Recipe/SpotEdit.h"
#include "Engine/Recipe/StarterLooks.h"
#include "Engine/Recipe/UpscaleSpec.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

// Why a recipe refuses to be written over its sidecar.
struct PersistenceError {
    enum class Kind {
        decodeLoss,        // the recipe lost data when it was read
        unreadableSidecar, // the sidecar could not be read and was not moved aside
    };
    Kind kind = Kind::decodeLoss;
    DecodeLoss loss; // for decodeLoss
    std::string errorDescription() const;
};

// The failure of EditRecipe::save: a refusal, or the encoder's or file system's error.
struct RecipeSaveError {
    std::optional<PersistenceError> refusal;
    Error error; // when there is no refusal
    std::string description() const;
};

struct EditRecipe {
    using DecodeLoss = vesk::DecodeLoss;

    RAWParams rawParams;
    GlobalAdjustments global;
    std::optional<LUTRef> lut;
    CropSpec crop;
    SharedVector<LocalAdjustment> locals;
    LensCorrections lens;
    UpscaleSpec upscale;
    SharedVector<SpotEdit> spots;
    DeblurSpec deblur;
    QuickFinishState quickFinish;
    bool strengthSessionEnded = false;
    std::int64_t schemaVersion = perFocusSubjectMaskVersion;

    // What reading dropped; never written. Set only by reading and the two carry-over
    // operations below; editing never clears it, so a damaged sidecar stays protected.
    const std::optional<DecodeLoss>& decodeLoss() const { return decodeLoss_; }

    static constexpr std::int64_t legacySharedSubjectMaskVersion = 1;
    static constexpr std::int64_t perFocusSubjectMaskVersion = 2;
    // The newest version this build reads in full; a document above it carries a
    // decode loss (DecodeLoss::newerSchemaVersion) and is never written back.
    static constexpr std::int64_t currentSchemaVersion = perFocusSubjectMaskVersion;

    // Load limits: documents beyond them are refused as not genuine. Each is inclusive.
    static constexpr std::uint64_t maxSidecarBytes = 16'777'216;
    static constexpr std::size_t maxLocalAdjustments = 512;
    static constexpr std::size_t maxSpotEdits = 4096;
    static constexpr std::size_t maxBrushStrokes = 4096;
    static constexpr std::size_t maxBrushStrokePoints = 16'384;

    friend bool operator==(const EditRecipe&, const EditRecipe&) = default;

    // --- Queries -------------------------------------------------------------------
    bool isIdentity() const;
    bool usesLegacySharedSubjectMask() const { return schemaVersion < perFocusSubjectMaskVersion; }

    struct LegacyFocus {
        bool found = false;
        std::optional<NormPoint> focus;
    };
    // The one focus every subject mask of a version-1 recipe renders with.
    LegacyFocus legacyFirstActiveSubjectFocus() const;
    std::optional<NormPoint> subjectRenderFocus(const SubjectMask& mask) const;
    bool usesSubjectMask() const;
    std::vector<std::optional<NormPoint>> activeSubjectFoci() const;

    // Byte size of the compact sorted-key JSON form; maxSidecarBytes when it cannot be encoded.
    std::int64_t compactEncodedByteCount() const;

    // --- Operations ----------------------------------------------------------------
    // Wears `look`'s look (RAW settings only when `copyingRawParams`, else the defaults),
    // keeping this recipe's crop, upscale, spots and deblur.
    void applyLook(const EditRecipe& look, bool copyingRawParams);
    void preserveDecodeLoss(const EditRecipe& other);
    void inheritDecodeLoss(const EditRecipe& source, const std::set<DecodeLoss::Field>& fields);

    // --- Starter looks (they change only global, quickFinish and strengthSessionEnded) --
    std::optional<StarterLook> appliedStarterLook() const { return vesk::appliedStarterLook(quickFinish); }
    void applyStarterLook(StarterLook look) { vesk::applyStarterLook(look, quickFinish, global, strengthSessionEnded); }
    void resetStarterLook() { vesk::resetStarterLook(quickFinish, global, strengthSessionEnded); }
    // Call on the edited recipe after every committed edit, with the recipe before it.
    void noteQuickFinishManualOverrides(const EditRecipe& before) {
        vesk::noteQuickFinishManualOverrides(quickFinish, global, before.quickFinish, before.global);
    }
    bool isAppliedStarterLookAdjusted() const { return vesk::isAppliedStarterLookAdjusted(quickFinish, global); }

    // --- JSON ----------------------------------------------------------------------
    // Every key but "lut" is always written; "lut" only when set. Never "decodeLoss".
    Json toJson() const;
    Expected<std::string, Error> encode(json::Style style) const;
    // Tolerant: fails only when `value` is not an object (jsonWrongType).
    static Expected<EditRecipe, Error> fromJson(const Json& value);
    // A recipe document read from a file (a sidecar, a preset, a harness's input), under
    // the load limits as it is parsed: fails when `bytes` is not JSON (jsonSyntax), not
    // an object (jsonWrongType), larger than maxSidecarBytes (fileReadTooLarge) or beyond
    // a load limit (fileReadCorruptFile). Every recipe read from bytes comes through here.
    static Expected<EditRecipe, Error> decode(std::string_view bytes);

    // --- Sidecar files -------------------------------------------------------------
    using Path = std::filesystem::path;
    static Path sidecarURL(const Path& image);
    static Path legacySidecarURL(const Path& image);
    static Path legacyBasenameSidecarURL(const Path& image);
    static std::vector<Path> sidecarCandidates(const Path& image);

    // Nothing when the image has no sidecar. Fails with the read error, fileReadTooLarge,
    // the JSON error or fileReadCorruptFile (beyond a load limit).
    static Expected<std::optional<EditRecipe>, Error> load(const Path& image);
    Expected<void, RecipeSaveError> save(const Path& image) const;

    // Moves the sidecar whose load failed with `loadError` aside under a timestamped
    // backup name. Only content failures (not JSON, wrong structure, beyond the limits)
    // are moved; an I/O failure leaves the file where it is, and the sidecar then stays
    // protected from being overwritten until it reads again or is moved away.
    static std::optional<Path> quarantineUnreadableSidecar(const Path& image, const Error& loadError);

    static Expected<std::map<Path, Path>, Error> unresolvedRecoveryBackups(const std::vector<Path>& images);
    static Expected<std::optional<Path>, Error> unresolvedRecoveryBackup(const Path& image);

    // Fails with fileReadCorruptFile when the recipe is beyond a load limit.
    static Expected<void, Error> assertWithinResourceCaps(const EditRecipe& recipe);

private:
    std::optional<DecodeLoss> decodeLoss_;
    friend struct EditRecipeReader;
};

// One parsed quarantine backup name: "<sidecar>.<yyyyMMdd-HHmmss>[-n].bak".
struct RecoveryBackupName {
    std::string sidecarName;
    std::string timestamp;
    std::int64_t collision = 0;
    friend bool operator==(const RecoveryBackupName&, const RecoveryBackupName&) = default;
};
std::optional<RecoveryBackupName> parseRecoveryBackupName(std::string_view fileName);

} // namespace vesk
