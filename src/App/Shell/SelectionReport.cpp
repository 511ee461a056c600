/*
 * Writes a line to a file named by the environment each time the editor's selected photo really
 * changes, keeping the last reported value to skip repeated signals.
 */
#include "App/Shell/SelectionReport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "App/Shell/ShellEditorHost.h"
#include "Platform/Foundation/Files.h"

namespace vesk {

void installSelectionReport(ShellEditorHost& editor, const PackagingProbe::Environment& environment) {
    const auto found = environment.find("VESK_SELECTION_REPORT");
    if (found == environment.end() || found->second.empty()) return;
    const std::filesystem::path file = found->second;
    // Starts from the selection at install time, so a line is written only on a real change. The
    // shared pointer lets every copy of the lambda see the same last value.
    auto last = std::make_shared<std::optional<std::filesystem::path>>(editor.selectedPhoto());
    QObject::connect(&editor, &ShellEditorHost::selectionChanged, &editor, [&editor, file, last] {
        std::optional<std::filesystem::path> now = editor.selectedPhoto();
        // selectionChanged may fire without a change; an equal value writes nothing.
        if (now == *last) return;
        *last = now;
        files::appendPrivateLine(file, now ? std::filesystem::absolute(*now).string() : std::string());
    });
}

} // namespace vesk
