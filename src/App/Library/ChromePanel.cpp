#include "App/Library/ChromePanel.h"

#include <cmath>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>

#include "App/Design/AccessibilitySettings.h"

namespace vesk {

bool onDevicePixelGrid(const QWidget& widget, QPointF topLeft) {
    const QPointF window = QPointF(widget.mapTo(widget.window(), QPoint(0, 0))) + topLeft;
    const QPointF device = window * widget.devicePixelRatioF();
    return device.x() == std::floor(device.x()) && device.y() == std::floor(device.y());
}

ChromePanel::ChromePanel(ChromeSurfaceShape shape, QWidget* parent) : QWidget(parent), shape_(shape) {
    setPalette(darkChromePalette(palette()));
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, qOverload<>(&QWidget::update));
}

void ChromePanel::paintEvent(QPaintEvent*) {
    const auto& a = AccessibilitySettings::shared();
    const ChromeSurfaceLook look = chromeSurfaceLook(a.increaseContrast(), a.reduceTransparency());
    const qreal dpr = devicePixelRatioF();
    const QSize device(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (device.isEmpty()) return;
    const QRectF area(rect());
    QPainter painter(this);
    if (!onDevicePixelGrid(*this, QPointF(0, 0))) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintChromeSurface(painter, area, shape_, look);
        return;
    }
    // The fill is kept; a border is drawn over it each time, as it is drawn over the fill
    // in one go (blended onto the fill alone first, its edge would round otherwise).
    ChromeSurfaceLook fill = look;
    fill.border.reset();
    if (surface_.size() != device || surface_.devicePixelRatio() != dpr || !(surfaceLook_ == fill)) {
        surface_ = QPixmap(device);
        surface_.setDevicePixelRatio(dpr);
        surface_.fill(Qt::transparent);
        QPainter painter(&surface_);
        paintChromeSurface(painter, area, shape_, fill);
        surfaceLook_ = fill;
        ++builds_;
    }
    painter.drawPixmap(0, 0, surface_);
    if (look.border) paintChromeSurfaceBorder(painter, area, shape_, *look.border);
}

ChromeToolButton::ChromeToolButton(QWidget* parent) : QToolButton(parent) {}

void ChromeToolButton::paintEvent(QPaintEvent* event) {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const qreal dpr = devicePixelRatioF();
    const QSize device(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    constexpr QStyle::State layered = QStyle::State_On | QStyle::State_Sunken | QStyle::State_MouseOver |
                                      QStyle::State_HasFocus;
    if ((option.state & layered) || device.isEmpty() || !onDevicePixelGrid(*this, QPointF(0, 0))) {
        QToolButton::paintEvent(event);
        return;
    }
    // The icon by the picture it gives for this look: a bar that sets its icons anew on
    // every change of the editor (each step of a drag) sets the same symbols, whose
    // pictures are kept, so the look stays the same.
    // Asking the icon costs a lookup by name: asked again only for a new icon or look.
    const QIcon::Mode mode = (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    const IconAsked asked{option.icon.cacheKey(), mode, option.iconSize, dpr};
    if (!(iconAsked_ == asked)) {
        iconAsked_ = asked;
        iconPicture_ = option.icon.isNull() ? 0 : option.icon.pixmap(option.iconSize, dpr, mode, QIcon::Off).cacheKey();
    }
    const Look look{option.state, iconPicture_, option.iconSize, option.text, font(),
                    palette().cacheKey(), toolButtonStyle(), size(), dpr};
    if (picture_.isNull() || !(pictureLook_ == look)) {
        picture_ = QPixmap(device);
        picture_.setDevicePixelRatio(dpr);
        picture_.fill(Qt::transparent);
        // What the tool button's own paint does, onto the picture.
        QPainter onPicture(&picture_);
        onPicture.setFont(font());
        onPicture.setPen(palette().color(foregroundRole()));
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &onPicture, this);
        pictureLook_ = look;
        ++builds_;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

} // namespace vesk
