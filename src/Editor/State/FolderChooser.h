#pragma once
// How the editor asks the user for a folder to open: a modal chooser of directories
// only, one at a time, with the given confirmation prompt. The window supplies one made
// of a file dialog; tests supply a fake. Main thread only.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& prompt) = 0;
};

} // namespace vesk
