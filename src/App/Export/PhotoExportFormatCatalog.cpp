/*
 * Holds the three export formats with their English title keys, picks a singular or plural title
 * for a count, and decides whether a format command may run. read copies the model's state for one
 * scope into plain values, and exportCommandBlock judges only that copy.
 */
#include "App/Export/PhotoExportFormatCatalog.h"

#include <algorithm>

#include "Editor/Models/ExportModel.h"
#include "Localization/L10n.h"

namespace vesk {

const std::array<PhotoExportFormatCatalog::Item, 3>& PhotoExportFormatCatalog::items() {
    // Built once, on the first call; its order is the order of each scope's actions, which index
    // into it by position.
    static const std::array<Item, 3> list{{
        {ExportFormat::jpeg, "Export Photo \u2014 JPEG", "Export %lld Selected \u2014 JPEG",
         "Export All Shown (%lld) \u2014 JPEG"},
        {ExportFormat::heic, "Export Photo \u2014 HEIC", "Export %lld Selected \u2014 HEIC",
         "Export All Shown (%lld) \u2014 HEIC"},
        {ExportFormat::tiff16, "Export Photo \u2014 16-bit TIFF", "Export %lld Selected \u2014 16-bit TIFF",
         "Export All Shown (%lld) \u2014 16-bit TIFF"},
    }};
    return list;
}

std::string PhotoExportFormatCatalog::Item::selectedTitle(long long count) const {
    // A count of 0 reads as one too, so it gets the title without a number; a count of 3 gets the
    // plural with 3.
    if (count <= 1) return L10n::tr(selectedSingular, comment);
    return L10n::trf(selectedPlural, {count}, comment);
}

std::string PhotoExportFormatCatalog::Item::allShownTitle(long long count) const {
    return L10n::trf(allShown, {count}, comment);
}

std::string PhotoExportFormatCatalog::Item::title(ExportScope scope, long long count) const {
    // Any scope other than allShown takes the selection's titles.
    return scope == ExportScope::allShown ? allShownTitle(count) : selectedTitle(count);
}

ExportCommandReading ExportCommandReading::read(const ExportModel& model, ExportScope scope) {
    ExportCommandReading reading;
    reading.batchExporting = model.batchExporting();
    reading.editable = model.selectedImageIsEditable();
    reading.targets = model.targets(scope);
    reading.decodeFailed = model.decodeFailedURLs();
    return reading;
}

ExportCommandBlock exportCommandBlock(const ExportCommandReading& reading) {
    // A running batch hides every other reason: an empty selection during a batch reports
    // batchRunning, not noTargets.
    if (reading.batchExporting) return ExportCommandBlock::batchRunning;
    if (!reading.editable) return ExportCommandBlock::notEditable;
    if (reading.targets.empty()) return ExportCommandBlock::noTargets;
    // A single target whose decode failed blocks the command for all targets.
    const bool failed = std::any_of(reading.targets.begin(), reading.targets.end(),
                                    [&](const std::filesystem::path& url) { return reading.decodeFailed.contains(url); });
    if (failed) return ExportCommandBlock::decodeFailed;
    return ExportCommandBlock::none;
}

} // namespace vesk
