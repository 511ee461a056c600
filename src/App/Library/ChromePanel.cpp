#include "App/Library/ChromePanel.h"

#include <QPainter>

#include "App/Design/AccessibilitySettings.h"

namespace vesk {

ChromePanel::ChromePanel(ChromeSurfaceShape shape, QWidget* parent) : QWidget(parent), shape_(shape) {
    setPalette(darkChromePalette(palette()));
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, qOverload<>(&QWidget::update));
}

void ChromePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& a = AccessibilitySettings::shared();
    paintChromeSurface(painter, QRectF(rect()), shape_,
                       chromeSurfaceLook(a.increaseContrast(), a.reduceTransparency()));
}

} // namespace vesk
