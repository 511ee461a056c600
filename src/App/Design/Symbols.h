#pragma once
// Our own icon set: every symbol name the views use maps to one SVG of
// resources/icons, compiled into the program. Icons are drawn in black and tinted at
// render time, so one file serves every tone.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSizeF>
#include <QString>

#include <span>
#include <string_view>

namespace vesk {

struct SymbolEntry {
    std::string_view name; // the symbol name the views use, "sidebar.left"
    std::string_view file; // the file under resources/icons
};

// The one name → file table.
std::span<const SymbolEntry> symbolTable();

// The resource path of a symbol (":/icons/…"), or an empty string for an unknown name.
QString symbolPath(std::string_view name);

// The symbol in `colour`, `size` points at `devicePixelRatio`; a null image for an
// unknown name or a file that does not parse.
QImage renderSymbol(std::string_view name, QSizeF size, const QColor& colour, qreal devicePixelRatio = 1.0);

// An icon for buttons, tinted in `colour` (normal) and at 40 % for disabled.
QIcon symbolIcon(std::string_view name, const QColor& colour);

// An icon for a menu item, in the menu's own text colour so it reads on the menu's
// background whatever the desktop's palette: the highlighted text colour while the
// item is under the pointer, 40 % for disabled.
QIcon menuSymbolIcon(std::string_view name, const QPalette& menuPalette);

} // namespace vesk
