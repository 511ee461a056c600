/*
 * Per-size metrics (padding, height, icon side and gap) are shared by sizeHint and paintEvent, so
 * the layout that is drawn matches the size that is reported. One tint colours both the icon and
 * the title, and a disabled button fades that tint.
 */
#include "App/Inspector/InspectorButtons.h"

#include <QFontMetricsF>
#include <cmath>
#include <QPainter>

#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"

namespace vesk {

namespace {

// Small buttons use 7 pixels of padding, a height of 22 and a 12-pixel icon. Regular buttons use
// 10, 26 and 14.
constexpr double paddingX(InspectorButton::Size s) { return s == InspectorButton::Size::small ? 7 : 10; }
constexpr double buttonHeight(InspectorButton::Size s) { return s == InspectorButton::Size::small ? 22 : 26; }
constexpr double iconSide(InspectorButton::Size s) { return s == InspectorButton::Size::small ? 12 : 14; }
constexpr double gap = 5;

} // namespace

InspectorButton::InspectorButton(std::string symbol, const QString& title, QWidget* parent, Size size)
    : QPushButton(title, parent), symbol_(std::move(symbol)), size_(size), tint_(Theme::white(0.82)) {
    setFont(inspectorFont(font(), size == Size::small ? 11 : 12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InspectorButton::setTitle(const QString& title) {
    // Changing the title changes the width, so updateGeometry asks the layout to query sizeHint
    // again.
    if (text() == title) return;
    setText(title);
    updateGeometry();
}

void InspectorButton::setTint(const QColor& tint) {
    if (tint_ == tint) return;
    tint_ = tint;
    update();
}

void InspectorButton::setTinted(bool accent) { setTint(accent ? Theme::accent() : Theme::white(0.82)); }

// The gap is added only when there is both an icon and a title. For example, a small button with
// an icon and a 40-pixel title gives 14 + 12 + 5 + 40 = 71 pixels.
QSize InspectorButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const bool hasIcon = !symbolPath(symbol_).isEmpty();
    const bool hasTitle = !text().isEmpty();
    const double w = 2 * paddingX(size_) + (hasIcon ? iconSide(size_) + (hasTitle ? gap : 0) : 0) +
                     metrics.horizontalAdvance(text());
    return QSize(int(std::ceil(w)), int(buttonHeight(size_)));
}

void InspectorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = isEnabled();
    // The rectangle is inset by half a pixel so the 1-pixel border falls on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The fill is 0.16 white while pressed, 0.11 while hovered and enabled, and 0.07 otherwise.
    // Focus brightens the border from 0.12 to 0.35.
    const double fill = isDown() ? 0.16 : (underMouse() && enabled ? 0.11 : 0.07);
    p.setBrush(Theme::white(fill));
    p.setPen(QPen(Theme::white(hasFocus() ? 0.35 : 0.12), 1));
    p.drawRoundedRect(r, 6, 6);

    QColor colour = tint_;
    // A disabled button keeps 40% of the tint's alpha. For example, the neutral 0.82 becomes
    // 0.328.
    if (!enabled) colour.setAlphaF(colour.alphaF() * 0.4f);
    const double side = iconSide(size_);
    // An icon-only button centres its icon.
    double x = text().isEmpty() ? (width() - side) / 2 : paddingX(size_);
    const QImage icon = renderSymbol(symbol_, QSizeF(side, side), colour, devicePixelRatioF());
    // When the symbol renders nothing, the text starts at the left padding with no gap.
    if (!icon.isNull()) {
        p.drawImage(QRectF(x, (buttonHeight(size_) - side) / 2, side, side), icon);
        x += side + gap;
    }
    p.setPen(colour);
    p.setFont(font());
    // The title fills the remaining width and is centred vertically.
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace vesk
