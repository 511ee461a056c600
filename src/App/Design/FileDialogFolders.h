#pragma once
// Where the file dialogs start: in the folder of the photos being edited, else in the
// user's Pictures folder, else in the home folder; never in the process's working
// folder, which for a program started from a terminal or a script is anywhere.

#include <filesystem>
#include <optional>

namespace vesk {

// The first of the three that is an existing folder; an empty path when none is.
std::filesystem::path fileDialogStartFolder(const std::optional<std::filesystem::path>& photoFolder,
                                            const std::filesystem::path& picturesFolder,
                                            const std::filesystem::path& homeFolder);

// The same with the desktop's Pictures and home folders.
std::filesystem::path fileDialogStartFolder(const std::optional<std::filesystem::path>& photoFolder);

} // namespace vesk
