/*
 * Implements the export presentation helpers: a store of processing reports keyed by source path
 * and guarded by a batch generation, localised labels and block messages for export status, the
 * exported pixel size from crop fractions and an upscale factor, and a one-line summary of the
 * enhance paths taken. The catalog accepts a report only when it carries the generation the
 * catalog currently holds. A caller bumps the generation with beginGeneration before a batch and
 * passes that number back with each report, so reports from an earlier batch are refused. The
 * other helpers keep no state.
 */
#include "Editor/Export/ExportPresentation.h"

#include <cmath>
#include <limits>

#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

bool ExportProcessingReportCatalog::adopt(const ExportProcessingReport& report, const fs::path& source,
                                          std::uint64_t generation) {
    // A report from a batch started before the latest beginGeneration is refused and the map stays
    // unchanged, so a slow earlier batch cannot overwrite a newer result.
    if (generation != currentGeneration_) return false;
    // Keyed by the exact path; a later report for the same source replaces the earlier one.
    reports_[source] = report;
    return true;
}

std::optional<ExportProcessingReport> ExportProcessingReportCatalog::report(const fs::path& source) const {
    auto it = reports_.find(source);
    if (it == reports_.end()) return std::nullopt;
    // Returns a copy, so later adoptions do not change what the caller already holds.
    return it->second;
}

namespace ExportStatusPresentation {

std::string targetLabel(long long count) {
    // Only exactly 1 takes the singular; 0 and negative counts go through the plural format, so 0
    // gives the "%lld photos" text with 0.
    if (count == 1) return L10n::tr("1 photo", "Export target count");
    return L10n::trf("%lld photos", {count}, "Export target count");
}

std::string formatLabel(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg: return "JPEG";
    case ExportFormat::heic: return "HEIC";
    case ExportFormat::tiff16: return L10n::tr("16-bit TIFF", "Export format");
    }
    // Reached only for a value outside the enumerators, which yields an empty label.
    return {};
}

std::string unresolvedRecoveryMessage(const std::vector<RecoveryPair>& pairs) {
    if (pairs.empty()) return {};
    // Only file names appear, not full paths: the photo's name and then its backup's name.
    if (pairs.size() == 1)
        return L10n::trf("Export blocked — saved edits for %@ could not be read. Review %@, then make and save a "
                         "deliberate recovery edit before exporting.",
                         {pairs[0].raw.filename().string(), pairs[0].backup.filename().string()},
                         "Single-photo unresolved sidecar recovery export block");
    // With several pairs, only the count and the first pair's raw file name appear; no backup is
    // named.
    return L10n::trf("Export blocked — saved edits for %lld photos could not be read (first: %@). Review their "
                     "backups, then make and save deliberate recovery edits before exporting.",
                     {static_cast<long long>(pairs.size()), pairs[0].raw.filename().string()},
                     "Multi-photo unresolved sidecar recovery export block");
}

std::string recoveryVerificationFailureMessage(const std::string& description) {
    return L10n::trf("Export blocked — sidecar recovery state could not be verified: %@", {description},
                     "Sidecar recovery verification export block");
}

} // namespace ExportStatusPresentation

namespace ExportFrameGeometry {

namespace {

// Clamps a crop fraction into [0, 1]. NaN and both infinities become 1 (the whole side), so even
// -inf counts as 1 rather than 0.
double fraction(double value) {
    if (!std::isfinite(value)) return 1;
    if (value <= 0) return 0;
    if (value > 1) return 1;
    return value;
}

std::int64_t roundClamped(double value) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    const double r = std::round(value); // halves away from zero
    // Written as !(r < limit) so that a NaN would also land here and yield the maximum instead of
    // reaching an undefined cast.
    if (!(r < limit)) return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits in the type; returning the minimum for it gives the same result the cast
    // would.
    if (r <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

} // namespace

std::pair<std::int64_t, std::int64_t> outputPixelSize(std::int64_t fullWidth, std::int64_t fullHeight,
                                                      const CropSpec& crop, double upscaleFactor) {
    // A non-finite or non-positive factor means no upscale.
    const double factor = std::isfinite(upscaleFactor) && upscaleFactor > 0 ? upscaleFactor : 1;
    // Example: full width 6000, crop w 0.5 and factor 2 give 2 * 3000 = 6000; a w of 0.3333 on
    // 4000 gives 1333.2, which rounds to 1333.
    const std::int64_t width = roundClamped(factor * (fraction(crop.rect.w) * double(fullWidth)));
    const std::int64_t height = roundClamped(factor * (fraction(crop.rect.h) * double(fullHeight)));
    // Both sides are computed against the unrotated full size and only then swapped; for example,
    // 6000x4000 with an axis-swapping orientation reports (4000, 6000).
    if (crop.orientation.swapsAxes()) return {height, width};
    return {width, height};
}

} // namespace ExportFrameGeometry

namespace EnhanceProcessingPresentation {

std::string upscalePathName(UpscaleEngine::Path path) {
    switch (path) {
    case UpscaleEngine::Path::notApplied: return L10n::tr("Not applied", "Actual processing path");
    case UpscaleEngine::Path::realESRGAN: return "Real-ESRGAN";
    case UpscaleEngine::Path::lanczos: return "Lanczos";
    }
    // Reached only for a value outside the enumerators, which yields an empty name.
    return {};
}

std::string deblurPathName(DeblurEngine::Path path) {
    switch (path) {
    case DeblurEngine::Path::notApplied: return L10n::tr("Not applied", "Actual processing path");
    case DeblurEngine::Path::restormer: return "Restormer";
    case DeblurEngine::Path::deblurLite: return "Deblur-Lite";
    }
    // Reached only for a value outside the enumerators, which yields an empty name.
    return {};
}

// Names only the adopted path of each engine, not what was requested.
std::string exportSummary(const ExportProcessingReport& report) {
    const std::string upscale =
        L10n::trf("Upscale: %@", {upscalePathName(report.upscale.adopted)}, "Actual export upscale path");
    const std::string deblur =
        L10n::trf("Deblur: %@", {deblurPathName(report.deblur.adopted)}, "Actual export deblur path");
    // Nests the two already translated parts into the outer format.
    return L10n::trf("Processing paths: %@ · %@", {upscale, deblur}, "Actual export processing path summary");
}

} // namespace EnhanceProcessingPresentation

} // namespace vesk
