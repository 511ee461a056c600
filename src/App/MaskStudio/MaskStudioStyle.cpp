/*
 * Builds the small look-and-feel pieces shared by the mask studio widgets: a layer chip's colours
 * and stroke, borderless symbol buttons, one-pixel dividers, sized labels and transparent scroll
 * areas. Each helper creates or restyles a widget through its palette or a style sheet and returns
 * it under the caller's parent, so Qt's parent tree owns it.
 */
#include "App/MaskStudio/MaskStudioStyle.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/Library/ChromePanel.h"
#include "Localization/L10n.h"

namespace vesk {

// A selected chip gets accent text and border over a 16% accent fill. An unselected chip has no
// fill, label-coloured text and a faint white border. Increased contrast raises the border opacity
// (0.55 to 0.95 when selected, 0.12 to 0.45 when not) and widens the border from 1 to 1.5.
ChipAppearance chipAppearance(bool selected, bool hc) {
    ChipAppearance a;
    a.foreground = selected ? Theme::accent() : Theme::label();
    a.semibold = selected;
    a.fill = selected ? QColor(Theme::accent()) : QColor(Qt::transparent);
    if (selected) a.fill.setAlphaF(0.16f);
    if (selected) {
        a.border = Theme::accent();
        a.border.setAlphaF(hc ? 0.95f : 0.55f);
    } else {
        a.border = Theme::white(hc ? 0.45 : 0.12);
    }
    a.borderWidth = hc ? 1.5 : 1;
    return a;
}

namespace maskstudio {

// Turns the std::string from the localisation table into a QString.
QString tr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

QToolButton* iconButton(std::string_view symbol, const QColor& colour, int iconPixels, QWidget* parent) {
    auto* b = new ChromeToolButton(parent);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(iconPixels, iconPixels));
    // Checked and hovered states get translucent white backdrops at alpha 40 and 24 of 255. The
    // menu indicator gets no image and zero width, so a menu button shows only its symbol.
    b->setStyleSheet("QToolButton { border: none; padding: 2px; border-radius: 5px; background: transparent; }"
                     "QToolButton:checked { background: rgba(255,255,255,40); }"
                     "QToolButton:hover { background: rgba(255,255,255,24); }"
                     "QToolButton::menu-indicator { image: none; width: 0; }");
    setSymbol(b, symbol, colour);
    return b;
}

void setSymbol(QToolButton* button, std::string_view symbol, const QColor& colour) {
    button->setIcon(symbolIcon(symbol, colour));
    // Stores the symbol name as a "symbol" property so it can be read back from the button as
    // text. The explicit length means the view needs no terminating null.
    button->setProperty("symbol", QString::fromUtf8(symbol.data(), qsizetype(symbol.size())));
}

QFrame* hairline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // Auto-fill paints the Window colour over the whole one-pixel height, and that fill is the
    // line.
    line->setAutoFillBackground(true);
    setColour(line, chromeToneColor(ChromeTone::hairline, false));
    QPalette p = line->palette();
    p.setColor(QPalette::Window, chromeToneColor(ChromeTone::hairline, false));
    line->setPalette(p);
    return line;
}

QLabel* textLabel(const QString& text, double pixels, bool semibold, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(inspectorFont(l->font(), pixels, semibold ? QFont::DemiBold : QFont::Normal));
    setColour(l, colour);
    return l;
}

void setColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

void makeSeeThrough(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    // Clears the area, its viewport and its content widget, since any of them filling its
    // background would cover the surface beneath. The content widget can be null before one is
    // set.
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), scroll->widget()}) {
        if (!w) continue;
        w->setAutoFillBackground(false);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        p.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(p);
    }
}

} // namespace maskstudio

} // namespace vesk
