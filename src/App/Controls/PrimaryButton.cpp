/*
 * Draws a fixed-size capsule button. sizeHint measures the label in the look's font, then adds the
 * padding and a shadow margin on every side. paintEvent fills that margin with layered shadow
 * capsules before drawing the fill, a focus ring and the centred label. The disabled and pressed
 * opacity applies to everything drawn.
 */
#include "App/Controls/PrimaryButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "App/Design/Chrome.h"

namespace vesk {

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetricsF metrics(PrimaryButtonLook::font(font()));
    const QMarginsF pad = PrimaryButtonLook::padding();
    // For example, a 60-point label with 16 points of padding on each side gives 60 + 32 + 12 =
    // 104, rounded up.
    const double w = metrics.horizontalAdvance(text()) + pad.left() + pad.right() + 2 * shadowMargin;
    const double h = metrics.height() + pad.top() + pad.bottom() + 2 * shadowMargin;
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize PrimaryButton::minimumSizeHint() const { return sizeHint(); }

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Label, fill and shadow fade together, so the shadow is cast by the faded button.
    // A disabled button is dimmed as a whole, like the desktop's own buttons.
    p.setOpacity(!isEnabled() ? 0.4 : isDown() ? PrimaryButtonLook::pressedOpacity : 1.0);
    p.setPen(Qt::NoPen);

    const QRectF capsule = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    const double radius = capsule.height() / 2;

    // A soft shadow: widening capsules of falling strength, moved 1 point down.
    const QColor shadow = PrimaryButtonLook::shadow();
    constexpr int rings = 5;
    // Drawn from the widest ring inward. The alpha factor is (1 − i/6)/2.2, so the outermost ring
    // (i = 5) gets about 0.08 of the shadow's alpha and the innermost about 0.38; overlapping
    // rings build up toward the centre.
    for (int i = rings; i >= 1; --i) {
        const double grow = shadowMargin * i / rings;
        QColor c = shadow;
        c.setAlphaF(float(shadow.alphaF() * (1.0 - double(i) / (rings + 1)) / 2.2));
        p.setBrush(c);
        const QRectF r = capsule.translated(PrimaryButtonLook::shadowOffset()).adjusted(-grow, -grow, grow, grow);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

    p.setBrush(PrimaryButtonLook::fill());
    p.drawRoundedRect(capsule, radius, radius);

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(PrimaryButtonLook::foreground(), 1.0));
        // The ring sits 2.5 points inside the capsule edge, in the label colour, so it stays
        // within the fill.
        const QRectF ring = capsule.adjusted(2.5, 2.5, -2.5, -2.5);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    p.setFont(PrimaryButtonLook::font(font()));
    p.setPen(PrimaryButtonLook::foreground());
    p.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace vesk
