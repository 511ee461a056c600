#include "Platform/Text/TextLine.h"

#include "Platform/Modules/ProgramModule.h"
#include "Platform/Text/TextModule.h"

namespace vesk::text {

namespace {

const TextFunctions* layout(std::string* error = nullptr) {
    return modules::loadModule<TextFunctions>(kTextModuleFile, kTextModuleEntry, error);
}

} // namespace

QCoreApplication* makeTextApplication(int& argc, char** argv) {
    const auto* functions = layout();
    return functions ? functions->makeApplication(argc, argv) : nullptr;
}

// Without the module no text is available, as without a QGuiApplication: nothing is
// measured or drawn, so no watermark is set.
bool isAvailable() {
    const auto* functions = layout();
    return functions && functions->isAvailable();
}

std::string unavailableReason() {
    std::string error;
    const auto* functions = layout(&error);
    if (!functions) return "the text layer is not installed (" + error + ")";
    if (!functions->isAvailable()) return "there is no GUI application or its font did not load";
    return {};
}

std::optional<LineMetrics> measureLine(std::string_view utf8, double size) {
    const auto* functions = layout();
    if (!functions) return std::nullopt;
    return functions->measureLine(utf8, size);
}

std::string boundedLine(std::string_view utf8, double size, double width) {
    const auto* functions = layout();
    // Nothing will be measured or drawn: nothing of the text is laid out either.
    if (!functions) return {};
    return functions->boundedLine(utf8, size, width);
}

std::optional<image::Rgba8Bitmap> drawLine(std::string_view utf8, const LineDrawing& drawing) {
    const auto* functions = layout();
    if (!functions) return std::nullopt;
    return functions->drawLine(utf8, drawing);
}

} // namespace vesk::text
