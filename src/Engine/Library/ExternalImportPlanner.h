#pragma once
// Turns dropped or opened items into one of three outcomes: open one
// folder, open a list of image files, or refuse.

#include <filesystem>
#include <optional>
#include <vector>

namespace vesk {

// One dropped or opened item: a local file path, or nothing for an item that is not a
// file URL (a web address, a mail link).
struct ImportItem {
    std::optional<std::filesystem::path> filePath;
};

struct ExternalImportPlan {
    enum class Kind { folder, files, rejected };
    Kind kind = Kind::rejected;
    std::filesystem::path folder;             // Kind::folder
    std::vector<std::filesystem::path> files; // Kind::files, in the order given

    static ExternalImportPlan makeFolder(std::filesystem::path f) { return {Kind::folder, std::move(f), {}}; }
    static ExternalImportPlan makeFiles(std::vector<std::filesystem::path> f) {
        return {Kind::files, {}, std::move(f)};
    }
    static ExternalImportPlan rejected() { return {}; }

    friend bool operator==(const ExternalImportPlan&, const ExternalImportPlan&) = default;
};

class ExternalImportPlanner {
public:
    ExternalImportPlanner() = delete;

    // Over the items in order: non-file items are ignored; an item whose standardised
    // path was seen before is ignored; an item that cannot be examined (stat fails,
    // symlinks followed) is ignored; a directory is a folder (Linux has no package
    // folders); a non-directory with a supported extension (any case) is a file; the
    // rest is ignored. Then: exactly one folder and no files -> folder; any other mix
    // with a folder -> rejected; files only -> files; nothing -> rejected. The paths
    // kept are the ones given, not the standardised ones. Reads the file system
    // (one stat per distinct item); never fails.
    static ExternalImportPlan plan(const std::vector<ImportItem>& items);
};

} // namespace vesk
