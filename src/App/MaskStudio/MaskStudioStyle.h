#pragma once
// The small shared pieces of the mask studio's widgets: the look of a layer chip, plain
// icon buttons, hairline dividers and text lookups. Main thread only.

#include <string_view>

#include <QColor>
#include <QString>

class QFrame;
class QScrollArea;
class QLabel;
class QToolButton;
class QWidget;

namespace vesk {

// How a layer chip is painted, by selection and contrast.
struct ChipAppearance {
    QColor foreground;
    bool semibold = false;
    QColor fill;
    QColor border;
    double borderWidth = 1;
};
ChipAppearance chipAppearance(bool selected, bool increasedContrast);

namespace maskstudio {

QString tr(const char* key, const char* comment);
// A borderless button showing `symbol` at `iconPixels` in `colour`, no focus ring.
QToolButton* iconButton(std::string_view symbol, const QColor& colour, int iconPixels, QWidget* parent);
void setSymbol(QToolButton* button, std::string_view symbol, const QColor& colour);
// A one-pixel line in the chrome's hairline tone across the parent's width.
QFrame* hairline(QWidget* parent);
// A label in the desktop font at `pixels`, semibold or not, in `colour`.
QLabel* textLabel(const QString& text, double pixels, bool semibold, const QColor& colour, QWidget* parent);
void setColour(QWidget* widget, const QColor& colour);
// A scroll area that lets the chrome surface under it show through.
void makeSeeThrough(QScrollArea* scroll);

} // namespace maskstudio

} // namespace vesk
