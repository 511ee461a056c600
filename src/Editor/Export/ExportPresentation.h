#pragma once
// The small building blocks of the export controller: the catalog of processing
// reports by source photo, guarded by a batch generation; the labels and block messages
// of its status lines and folder panel; the pixel size of an exported photo; and the
// one-line summary of the enhance paths an export took.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Export/ExportService.h"
#include "Engine/Recipe/CropSpec.h"

namespace vesk {

using ExportProcessingReport = ExportService::ProcessingReport;

// For each exported source, the report of the last export that wrote it. Reports are
// never removed; only the current generation may store one.
class ExportProcessingReportCatalog {
public:
    std::uint64_t currentGeneration() const { return currentGeneration_; }
    // One more than before; the stored reports stay.
    std::uint64_t beginGeneration() { return ++currentGeneration_; }
    // Stores (replacing) when `generation` is the current one; answers whether it did.
    bool adopt(const ExportProcessingReport& report, const std::filesystem::path& source, std::uint64_t generation);
    std::optional<ExportProcessingReport> report(const std::filesystem::path& source) const;

private:
    std::uint64_t currentGeneration_ = 0;
    std::map<std::filesystem::path, ExportProcessingReport> reports_;
};

namespace ExportStatusPresentation {
// "1 photo", else "%lld photos".
std::string targetLabel(long long count);
// "JPEG", "HEIC", "16-bit TIFF".
std::string formatLabel(ExportFormat format);
struct RecoveryPair {
    std::filesystem::path raw;
    std::filesystem::path backup;
};
// Empty for no pairs; one pair names both files; more name the count and the first photo.
std::string unresolvedRecoveryMessage(const std::vector<RecoveryPair>& pairs);
std::string recoveryVerificationFailureMessage(const std::string& description);
} // namespace ExportStatusPresentation

namespace ExportFrameGeometry {
// The exported photo's (width, height): the crop's fractions of the full size (a
// fraction not finite or above 1 counts as 1, at most 0 as 0) times the factor (not
// finite or at most 0 counts as 1), rounded half away from zero, swapped for an odd
// number of quarter turns. A side beyond what a 64-bit integer holds is clamped to the
// largest one rather than overflowing.
std::pair<std::int64_t, std::int64_t> outputPixelSize(std::int64_t fullWidth, std::int64_t fullHeight,
                                                      const CropSpec& crop, double upscaleFactor);
} // namespace ExportFrameGeometry

namespace EnhanceProcessingPresentation {
// "Processing paths: Upscale: … · Deblur: …" with the names of the paths really taken.
std::string exportSummary(const ExportProcessingReport& report);
std::string upscalePathName(UpscaleEngine::Path path);
std::string deblurPathName(DeblurEngine::Path path);
} // namespace EnhanceProcessingPresentation

} // namespace vesk
