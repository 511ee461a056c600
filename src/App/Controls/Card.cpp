/*
 * Two container widgets that paint their own surface with the Chrome helpers. Both read the shared
 * accessibility settings at paint time and repaint whenever those settings change. Card places its
 * children in a vertical layout inset by the card padding. ChromeSurfaceFrame draws a capsule or a
 * rounded rectangle and keeps a dark palette for its content.
 */
#include "App/Controls/Card.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"

namespace vesk {

Card::Card(QWidget* parent) : QWidget(parent) {
    // A translucent background lets what lies behind show outside the painted shape, e.g. at the
    // rounded corners.
    setAttribute(Qt::WA_TranslucentBackground, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(CardLook::padding().toMargins());
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // qOverload picks the no-argument update() among its overloads; the look is read again on the
    // next paint.
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, qOverload<>(&QWidget::update));
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCard(p, QRectF(rect()), cardLook(AccessibilitySettings::shared().increaseContrast()));
}

ChromeSurfaceFrame::ChromeSurfaceFrame(bool capsule, QWidget* parent) : QWidget(parent), capsule_(capsule) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    // Starts from a dark palette; changeEvent keeps it dark afterwards.
    setPalette(darkChromePalette(palette()));
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, qOverload<>(&QWidget::update));
}

void ChromeSurfaceFrame::paintEvent(QPaintEvent*) {
    const auto& settings = AccessibilitySettings::shared();
    QPainter p(this);
    paintChromeSurface(p, QRectF(rect()), capsule_ ? ChromeSurfaceShape::capsule : ChromeSurfaceShape::roundedRect,
                       chromeSurfaceLook(settings.increaseContrast(), settings.reduceTransparency()));
}

void ChromeSurfaceFrame::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A light desktop palette arriving from above must not reach the chrome's content.
    if (event->type() == QEvent::PaletteChange && !applyingPalette_) {
        applyingPalette_ = true;
        setPalette(darkChromePalette(palette()));
        applyingPalette_ = false;
    }
}

} // namespace vesk
