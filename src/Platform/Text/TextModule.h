#pragma once
// What the text module serves: the functions of TextLine.h on Qt's text layout. Qt Gui
// and what it loads (OpenGL, X11, fonts, ICU...) cost every process that links them tens
// of milliseconds before main, and only an export with a watermark sets text, so the
// program opens the module on the first call.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/TextLine.h"

class QCoreApplication;

namespace vesk::text {

inline constexpr const char* kTextModuleFile = "vesk-text-layout.so";
inline constexpr const char* kTextModuleEntry = "vesk_text_layout";

struct TextFunctions {
    bool (*isAvailable)();
    std::optional<LineMetrics> (*measureLine)(std::string_view utf8, double size);
    std::string (*boundedLine)(std::string_view utf8, double size, double width);
    std::optional<image::Rgba8Bitmap> (*drawLine)(std::string_view utf8, const LineDrawing& drawing);
    // A new QGuiApplication, which the caller owns.
    QCoreApplication* (*makeApplication)(int& argc, char** argv);
};

} // namespace vesk::text
