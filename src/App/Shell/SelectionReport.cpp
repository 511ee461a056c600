#include "App/Shell/SelectionReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "App/Shell/ShellEditorHost.h"

namespace vesk {

namespace {

void appendLine(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    const std::string bytes = line + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    ::close(fd);
}

} // namespace

void installSelectionReport(ShellEditorHost& editor, const PackagingProbe::Environment& environment) {
    const auto found = environment.find("VESK_SELECTION_REPORT");
    if (found == environment.end() || found->second.empty()) return;
    const std::filesystem::path file = found->second;
    auto last = std::make_shared<std::optional<std::filesystem::path>>(editor.selectedPhoto());
    QObject::connect(&editor, &ShellEditorHost::selectionChanged, &editor, [&editor, file, last] {
        std::optional<std::filesystem::path> now = editor.selectedPhoto();
        if (now == *last) return;
        *last = now;
        appendLine(file, now ? std::filesystem::absolute(*now).string() : std::string());
    });
}

} // namespace vesk
