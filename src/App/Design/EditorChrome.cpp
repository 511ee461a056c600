/*
 * Decides the status pill's text and busy state from a status string.
 */
#include "App/Design/EditorChrome.h"

#include <QString>

namespace vesk {

std::optional<EditorStatusPresentation>
EditorStatusPresentation::resolve(std::string_view status, std::string_view readyText, bool batchExporting) {
    // Trimming through QString also removes Unicode white space; "  Ready\n" with readyText
    // "Ready" and no export gives no pill.
    const std::string trimmed = QString::fromUtf8(status.data(), qsizetype(status.size())).trimmed().toStdString();
    if (batchExporting) return EditorStatusPresentation{trimmed.empty() ? std::string(readyText) : trimmed, true};
    if (trimmed.empty() || trimmed == readyText) return std::nullopt;
    return EditorStatusPresentation{trimmed, false};
}

} // namespace vesk
