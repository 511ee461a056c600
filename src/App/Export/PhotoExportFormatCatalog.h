#pragma once
// The one list of export formats the menus offer, with the titles of their commands,
// and the rule that turns a format command off. The Photo menu and the chrome bar's
// export menu both build their format items from here.

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Editor/Export/ExportController.h"
#include "Engine/Export/ExportFormat.h"

namespace vesk {

class ExportModel;

struct PhotoExportFormatCatalog {
    static constexpr const char* comment = "Export menu";

    struct Item {
        ExportFormat format;
        const char* selectedSingular; // English keys, looked up on every call
        const char* selectedPlural;   // one integer argument
        const char* allShown;         // one integer argument

        // A count of 1 or less gives the singular title, else the plural with the count.
        std::string selectedTitle(long long count) const;
        std::string allShownTitle(long long count) const;
        std::string title(ExportScope scope, long long count) const;

        friend bool operator==(const Item& a, const Item& b) { return a.format == b.format; }
    };

    // JPEG, HEIC, 16-bit TIFF.
    static const std::array<Item, 3>& items();
};

// Why a format command cannot run now; the first reason in this order wins.
enum class ExportCommandBlock { none, batchRunning, notEditable, noTargets, decodeFailed };

// What the rule looks at, read from the export model for one scope.
struct ExportCommandReading {
    bool batchExporting = false;
    bool editable = false;
    std::vector<std::filesystem::path> targets; // the selection or the shown photos
    std::set<std::filesystem::path> decodeFailed;

    static ExportCommandReading read(const ExportModel& model, ExportScope scope);
};

ExportCommandBlock exportCommandBlock(const ExportCommandReading& reading);
inline bool exportCommandDisabled(const ExportCommandReading& reading) {
    return exportCommandBlock(reading) != ExportCommandBlock::none;
}

} // namespace vesk
