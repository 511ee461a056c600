#pragma once
// Our own icon set: every symbol name the views use maps to one SVG of
// resources/icons, compiled into the program. Icons are drawn in black and tinted at
// render time, so one file serves every tone.

#include <QColor>
#include <QIcon>
#include <QImage>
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

// An icon for buttons and menus, tinted in `colour` (normal) and at 40 % for disabled.
QIcon symbolIcon(std::string_view name, const QColor& colour);

} // namespace vesk
