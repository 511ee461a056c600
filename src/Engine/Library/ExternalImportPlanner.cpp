/*
 * Sorts dropped or opened items into a folder to open, a file list, or a refusal. Each item is
 * de-duplicated by its standardised path, examined once with stat, and kept as a folder or as a
 * supported file. plan then picks the outcome from how many folders and files were kept.
 */
#include "Engine/Library/ExternalImportPlanner.h"

#include <string>
#include <sys/stat.h>
#include <unordered_set>

#include "Engine/Library/Scanner.h"

namespace vesk {

namespace {

// The path as a standardised file URL gives it: absolute, dot and dot-dot removed
// lexically (no links resolved), no trailing slash.
std::string standardisedPath(const std::filesystem::path& path) {
    std::error_code ec;
    // If the working directory cannot be read, the path stays relative instead of failing, so
    // duplicates are then matched by lexical form alone.
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    // lexically_normal collapses "a//b", "./" and "x/.." without touching the file system; with
    // the slash trimming below, "/p/./a" and "/p/a/" become the one key "/p/a".
    std::string text = absolute.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

} // namespace

ExternalImportPlan ExternalImportPlanner::plan(const std::vector<ImportItem>& items) {
    std::unordered_set<std::string> seen;
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
    for (const ImportItem& item : items) {
        if (!item.filePath || item.filePath->empty()) continue;
        // The duplicate check comes before stat, so a path given twice costs one stat, and the
        // first spelling seen is the one kept.
        if (!seen.insert(standardisedPath(*item.filePath)).second) continue;
        struct stat st {};
        // stat follows links: a link to a folder counts as a folder, and a dangling link is
        // dropped.
        if (::stat(item.filePath->c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(*item.filePath);
        } else if (Scanner::isSupportedPath(*item.filePath)) {
            files.push_back(*item.filePath);
        }
    }
    // Example: one folder alone opens. One folder plus one file is rejected, and so are two
    // folders.
    if (folders.size() == 1 && files.empty()) return ExternalImportPlan::makeFolder(folders.front());
    if (!folders.empty()) return ExternalImportPlan::rejected();
    // The files keep the order in which the items arrived.
    if (!files.empty()) return ExternalImportPlan::makeFiles(std::move(files));
    return ExternalImportPlan::rejected();
}

} // namespace vesk
