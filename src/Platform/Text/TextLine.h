#pragma once
// One line of text measured and drawn with the bundled font (Liberation Sans Regular,
// compiled in with its licence), for the export's watermark. Sizes are in pixels
// (points at 72 dpi, so a point is a pixel). The layer is Qt's text layout and QPainter
// on a QImage: it needs the process's QGuiApplication (the offscreen platform serves
// headless programs; `makeTextApplication` makes one for a program that does not link
// Qt Gui itself); without one nothing is measured or drawn.
//
// Callable from any thread, but `makeTextApplication`, which belongs on the main thread
// before any other use of Qt; each call lays out and paints on its own objects.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Image/Bitmap.h"

class QCoreApplication;

namespace vesk::text {

// A new QGuiApplication for `argc` and `argv` (which must outlive it), owned by the
// caller: for a program that sets text only now and then and would rather not load Qt
// Gui when it does not. Nothing when the text layer is not installed.
QCoreApplication* makeTextApplication(int& argc, char** argv);

// The family name of the bundled font.
inline constexpr const char* kFontFamily = "Liberation Sans";

// True once the font is loaded and a QGuiApplication exists.
bool isAvailable();
// Why isAvailable is false (the text layer's module could not be opened, or there is no
// GUI application or font); empty when it is true.
std::string unavailableReason();

struct LineMetrics {
    double width = 0;   // the line's advance width (its typographic bounds)
    double ascent = 0;  // above the baseline
    double descent = 0; // below the baseline, positive
    double leading = 0;
};

// The metrics of `utf8` set as one line at `size` pixels; nothing when text is not
// available or the size is not positive and finite.
std::optional<LineMetrics> measureLine(std::string_view utf8, double size);

// Whole characters (grapheme clusters) of a line longer than this many UTF-16 units
// are cut to it: no script needs more, and a character stacked with thousands of marks
// would otherwise be laid out whole.
inline constexpr int kMaxCharacterUnits = 32;

// What of `utf8` is laid out to set it as one line `width` pixels wide at `size`,
// however long or hostile the text:
// - control characters and zero-width format characters (zero-width space, direction
//   marks, word joiner, byte order mark…) are taken out, since they draw nothing; a tab
//   becomes a space; the joiners that shape the letters around them stay;
// - each character is cut to kMaxCharacterUnits;
// - only the first characters are kept, as many as the narrowest advance of any of the
//   font's glyphs at `size` lays out over twice `width` and a few characters more: a
//   text cut there is still wider than `width` when set if the whole was (kerning and
//   shaping never take away half of a line), so fitting and cutting give the same
//   drawing for it as for the whole.
// The cost is one pass over the text; nothing is measured per character.
std::string boundedLine(std::string_view utf8, double size, double width);

struct LineDrawing {
    int width = 0; // the bitmap's size in pixels
    int height = 0;
    double size = 0;             // font size in pixels
    double baseline = 0;         // distance of the baseline above the bitmap's lower edge
    double opacity = 1;          // 0...1
    std::optional<double> cutAt; // keep only the whole characters that end within this width (no ellipsis)
};

// White text on transparency, 8-bit sRGB RGBA premultiplied, top row first, left-aligned.
std::optional<image::Rgba8Bitmap> drawLine(std::string_view utf8, const LineDrawing& drawing);

} // namespace vesk::text
