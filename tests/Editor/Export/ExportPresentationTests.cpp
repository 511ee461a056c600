// The report catalog, the status texts and the exported photo's pixel size.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Editor/Export/ExportPresentation.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Reports that differ only in the factor, so equality shows which adopt was kept.
ExportProcessingReport reportWithFactor(double f) {
    ExportProcessingReport r;
    r.request.upscaleFactor = f;
    return r;
}

// adopt is accepted only for the current generation. beginGeneration moves to the next one and
// returns it, while keeping the reports already stored; a late adopt for generation 0 is refused
// and leaves factor 2 in place.
TEST(ExportProcessingReportCatalog, OnlyTheCurrentGenerationStoresAndReportsStay) {
    ExportProcessingReportCatalog catalog;
    EXPECT_EQ(catalog.currentGeneration(), 0u);
    EXPECT_TRUE(catalog.adopt(reportWithFactor(2), "/a.dng", 0));
    EXPECT_EQ(catalog.beginGeneration(), 1u);
    EXPECT_EQ(catalog.report("/a.dng"), reportWithFactor(2)); // a new generation keeps them
    EXPECT_FALSE(catalog.adopt(reportWithFactor(3), "/a.dng", 0));
    EXPECT_EQ(catalog.report("/a.dng"), reportWithFactor(2));
    EXPECT_TRUE(catalog.adopt(reportWithFactor(4), "/a.dng", 1));
    EXPECT_EQ(catalog.report("/a.dng"), reportWithFactor(4));
    EXPECT_FALSE(catalog.report("/b.dng"));
}

TEST(ExportStatusPresentation, LabelsAndBlockMessages) {
    // Only a count of 1 is singular; 0 takes the plural.
    EXPECT_EQ(ExportStatusPresentation::targetLabel(0), "0 photos");
    EXPECT_EQ(ExportStatusPresentation::targetLabel(1), "1 photo");
    EXPECT_EQ(ExportStatusPresentation::targetLabel(12), "12 photos");
    EXPECT_EQ(ExportStatusPresentation::formatLabel(ExportFormat::jpeg), "JPEG");
    EXPECT_EQ(ExportStatusPresentation::formatLabel(ExportFormat::heic), "HEIC");
    EXPECT_EQ(ExportStatusPresentation::formatLabel(ExportFormat::tiff16), "16-bit TIFF");
    using Pair = ExportStatusPresentation::RecoveryPair;
    // An empty list gives an empty message. One pair names the photo and its backup by file name,
    // and several give a count and the first photo.
    EXPECT_EQ(ExportStatusPresentation::unresolvedRecoveryMessage({}), "");
    EXPECT_EQ(ExportStatusPresentation::unresolvedRecoveryMessage({Pair{"/p/IMG_1.CR3", "/p/IMG_1.bak"}}),
              "Export blocked — saved edits for IMG_1.CR3 could not be read. Review IMG_1.bak, then make and save a "
              "deliberate recovery edit before exporting.");
    EXPECT_EQ(ExportStatusPresentation::unresolvedRecoveryMessage(
                  {Pair{"/p/a.dng", "/p/a.bak"}, Pair{"/p/b.dng", "/p/b.bak"}, Pair{"/p/c.dng", "/p/c.bak"}}),
              "Export blocked — saved edits for 3 photos could not be read (first: a.dng). Review their backups, then "
              "make and save deliberate recovery edits before exporting.");
    EXPECT_EQ(ExportStatusPresentation::recoveryVerificationFailureMessage("no access"),
              "Export blocked — sidecar recovery state could not be verified: no access");
}

TEST(ExportFrameGeometry, OutputPixelSize) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Source size, crop width and height as fractions, quarter turns, upscale factor, and the
    // expected output size.
    struct Case {
        std::int64_t w, h;
        double cw, ch;
        int turns;
        double factor;
        std::int64_t ew, eh;
    };
    // Worked cases: 6000x4000 cropped by 0.5 gives 3000x2000, doubled to 6000x4000, and one turn
    // swaps it to 4000x6000. Crop fractions 1.5 and -0.2 clamp to 6000 and 0. A NaN crop width is
    // taken as the full width. Factors 0, -2, NaN and infinity act as 1. For 3x3 at 0.5, 1.5
    // rounds to 2. Products beyond int64 clamp to its maximum.
    const std::vector<Case> cases = {
        {6000, 4000, 0.5, 0.5, 1, 2, 4000, 6000},
        {6000, 4000, 1.5, -0.2, 0, 1, 6000, 0},
        {6000, 4000, nan, 0.5, 2, 1, 6000, 2000},
        {6000, 4000, 1, 1, 0, 0, 6000, 4000},
        {6000, 4000, 1, 1, 3, -2, 4000, 6000},
        {6000, 4000, 1, 1, 0, nan, 6000, 4000},
        {3, 3, 0.5, 0.5, 0, 1, 2, 2}, // 1.5 rounds away from zero
        // Beyond a 64-bit integer: clamped, never overflowing.
        {max, 10, 1, 1, 0, 4, max, 40},
        {10, 10, 1, 1, 0, 1e300, max, max},
        {10, 10, 1, 1, 0, inf, 10, 10},
    };
    for (const auto& c : cases) {
        CropSpec crop;
        // Every crop starts at the origin, so only its width and height fractions vary.
        crop.rect = NormRect(0, 0, c.cw, c.ch);
        crop.orientation = ImageOrientation(c.turns, false);
        const auto size = ExportFrameGeometry::outputPixelSize(c.w, c.h, crop, c.factor);
        // The message names the size, the crop width and the factor of a failing case.
        EXPECT_EQ(size, std::make_pair(c.ew, c.eh)) << c.w << " " << c.cw << " " << c.factor;
    }
}

TEST(EnhanceProcessingPresentation, ExportSummaryNamesThePathsTaken) {
    ExportProcessingReport report;
    // A default report has taken no path for either stage, so both read "Not applied".
    EXPECT_EQ(EnhanceProcessingPresentation::exportSummary(report),
              "Processing paths: Upscale: Not applied · Deblur: Not applied");
    report.upscale.adopted = UpscaleEngine::Path::lanczos;
    report.deblur.adopted = DeblurEngine::Path::deblurLite;
    // Each adopted path appears under its display name, with the stages joined by " · ".
    EXPECT_EQ(EnhanceProcessingPresentation::exportSummary(report),
              "Processing paths: Upscale: Lanczos · Deblur: Deblur-Lite");
    EXPECT_EQ(EnhanceProcessingPresentation::upscalePathName(UpscaleEngine::Path::realESRGAN), "Real-ESRGAN");
    EXPECT_EQ(EnhanceProcessingPresentation::upscalePathName(UpscaleEngine::Path::lanczos), "Lanczos");
    EXPECT_EQ(EnhanceProcessingPresentation::deblurPathName(DeblurEngine::Path::restormer), "Restormer");
}

} // namespace
} // namespace vesk
