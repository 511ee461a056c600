/*
 * Geometry and drawing for the colour wheel, plus its two widgets. The free functions map a
 * pointer position to hue and saturation, map those back to a knob position, and paint the static
 * disc. ColorWheelDisc caches that painting, draws the knob from its bindings on each paint, and
 * turns presses and drags into binding writes. ColorWheel stacks a caption, the disc and a
 * luminance DevelopSlider. Its refresh re-reads all three bindings, so what is shown follows only
 * what the getters return after a write.
 */
#include "App/Inspector/ColorWheel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Inspector/SectionBuilders.h"
#include "Localization/L10n.h"

namespace vesk {

// For example, 80×60 gives min 60 × 0.5 − 2 = 28. The floor of 1 keeps the division in
// wheelValueAt away from zero or negative radii on tiny widgets.
double wheelRadius(QSizeF size) { return std::max(std::min(size.width(), size.height()) * 0.5 - 2, 1.0); }

WheelValue wheelValueAt(QPointF p, QSizeF size) {
    const double dx = p.x() - size.width() / 2;
    // Screen y grows downward, so it is flipped to make angles counter-clockwise.
    const double dy = size.height() / 2 - p.y(); // up is positive
    // atan2 yields −180 to 180 degrees; adding 360 folds negatives into [0, 360). A pointer
    // straight below the centre gives −90, which becomes 270.
    double angle = std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (angle < 0) angle += 360;
    // Saturation is clamped at 1, so the square's corners outside the disc set the rim value. For
    // 80×80 (radius 38), the point (59, 40) gives dx 19, dy 0: hue 0, saturation 0.5.
    return {angle, std::min(std::sqrt(dx * dx + dy * dy) / wheelRadius(size), 1.0)};
}

// This is the inverse of wheelValueAt. For hue 90 and saturation 1 at 80×80, it gives (40, 40 −
// 38) = (40, 2).
QPointF wheelKnobCentre(double hue, double saturation, QSizeF size) {
    const double r = wheelRadius(size);
    const double a = hue * std::numbers::pi / 180;
    return {size.width() / 2 + r * (saturation * std::cos(a)), size.height() / 2 - r * (saturation * std::sin(a))};
}

QPixmap renderWheelDisc(QSizeF size, double dpr, bool increasedContrast) {
    // Rounded up and floored at one device pixel, so the pixmap is never empty and stays sharp at
    // fractional ratios.
    const QSize pixels(std::max(1, int(std::ceil(size.width() * dpr))),
                       std::max(1, int(std::ceil(size.height() * dpr))));
    QPixmap pixmap(pixels);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(size.width() / 2, size.height() / 2);
    const double r = wheelRadius(size);
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 72; ++i) {
        // Qt's arc angles already run counter-clockwise on screen, so wedge i covers
        // hues i × 5 to (i + 1) × 5 measured from three o'clock, as the knob does. Each
        // wedge after the first reaches half a degree under its predecessor, so the
        // antialiased edges of neighbours do not leave dark seams between them.
        const double start = i * 5.0 - (i > 0 ? 0.5 : 0.0);
        QPainterPath wedge(c);
        wedge.arcTo(box, start, (i + 1) * 5.0 - start);
        wedge.closeSubpath();
        wedge.setFillRule(Qt::WindingFill);
        // Each wedge is filled with the hue at its starting angle, as a fraction of the full
        // circle.
        p.setBrush(QColor::fromHsvF(float(i) / 72.0f, 1.0f, 1.0f));
        p.drawPath(wedge);
    }
    // The gradient is opaque white at the centre and fades to clear at the rim, so colour
    // strengthens with distance, just as saturation does.
    QRadialGradient white(c, r);
    white.setColorAt(0, QColor::fromRgbF(1, 1, 1, 1));
    white.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.setBrush(white);
    p.drawEllipse(c, r, r);

    // The ring uses the same 2-point inset as wheelRadius, but is floored at 0 instead of 1.
    const QRectF inset = QRectF(QPointF(0, 0), size).adjusted(2, 2, -2, -2);
    const double ringR = std::max(std::min(inset.width(), inset.height()) / 2, 0.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, increasedContrast ? 0.45f : 0.12f), increasedContrast ? 1.5 : 1.0));
    p.drawEllipse(c, ringR, ringR);
    return pixmap;
}

// --- The disc area ----------------------------------------------------------------------

ColorWheelDisc::ColorWheelDisc(const QString& label, WheelBinding hue, WheelBinding saturation, QWidget* parent)
    : QWidget(parent), label_(label), hue_(std::move(hue)), saturation_(std::move(saturation)) {
    setObjectName(QStringLiteral("wheelDisc"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(24, 24);
    setCursor(Qt::CrossCursor);
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, [this] { update(); });
    // Seeded from the bindings so that describe and the first refresh compare against real values.
    shownHue_ = hue_.get();
    shownSaturation_ = saturation_.get();
    describe();
}

// The widget's whole rectangle is treated as the square; heightForWidth asks layouts to keep it
// square.
QSizeF ColorWheelDisc::square() const { return QSizeF(size()); }

QPointF ColorWheelDisc::knobCentre() const { return wheelKnobCentre(hue_.get(), saturation_.get(), square()); }

void ColorWheelDisc::describe() {
    // Spoken as the two values the disc sets.
    setAccessibleName(
        QString::fromStdString(L10n::trf("%@ Hue", {label_.toStdString()}, "Color wheel hue")) + QStringLiteral(", ") +
        QString::fromStdString(L10n::trf("%@ Saturation", {label_.toStdString()}, "Color wheel saturation")));
    setAccessibleDescription(
        QStringLiteral("%1, %2").arg(formatSliderValue(shownHue_), formatSliderValue(shownSaturation_)));
}

void ColorWheelDisc::refresh() {
    const double h = hue_.get(), s = saturation_.get();
    // Exact comparison; unchanged values skip both the accessible text update and the repaint.
    if (h == shownHue_ && s == shownSaturation_) return;
    shownHue_ = h;
    shownSaturation_ = s;
    describe();
    update();
}

void ColorWheelDisc::paintEvent(QPaintEvent*) {
    const bool contrast = AccessibilitySettings::shared().increaseContrast();
    const double dpr = devicePixelRatioF();
    // The cached disc is rebuilt only when size, device pixel ratio or contrast changed;
    // discRenders_ counts these rebuilds.
    if (disc_.isNull() || discSize_ != size() || discDpr_ != dpr || discContrast_ != contrast) {
        disc_ = renderWheelDisc(square(), dpr, contrast);
        discSize_ = size();
        discDpr_ = dpr;
        discContrast_ = contrast;
        ++discRenders_;
    }
    QPainter p(this);
    p.drawPixmap(QPointF(0, 0), disc_);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Painting records what was drawn, so a later refresh compares against the knob actually on
    // screen.
    shownHue_ = hue_.get();
    shownSaturation_ = saturation_.get();
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.7f), 1));
    // The knob is a white dot of radius 4.5 with a 70% black outline.
    p.drawEllipse(wheelKnobCentre(shownHue_, shownSaturation_, square()), 4.5, 4.5);
}

// Hue and saturation go out as two separate binding calls, in that order, before the display
// re-reads them.
void ColorWheelDisc::writeFrom(QPointF p) {
    const WheelValue v = wheelValueAt(p, square());
    hue_.set(v.hue);
    saturation_.set(v.saturation);
    refresh();
}

void ColorWheelDisc::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    writeFrom(event->position());
}

void ColorWheelDisc::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry no single button, so the held buttons are tested; drags with other buttons
    // are ignored.
    if (event->buttons() & Qt::LeftButton) writeFrom(event->position());
}

void ColorWheelDisc::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Zero saturation puts the knob at the centre, whatever the hue.
    hue_.set(0);
    saturation_.set(0);
    refresh();
}

// --- The wheel ------------------------------------------------------------------------

ColorWheel::ColorWheel(const QString& label, WheelBinding hue, WheelBinding saturation, WheelBinding luminance,
                       QWidget* parent)
    : QWidget(parent), luminance_(std::move(luminance)) {
    setObjectName(QStringLiteral("colorWheel"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    caption_ = new QLabel(label, this);
    caption_->setObjectName(QStringLiteral("wheelCaption"));
    caption_->setFont(inspectorFont(font(), 9, QFont::Medium));
    caption_->setAlignment(Qt::AlignHCenter);
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, chromeToneColor(ChromeTone::supportingText, false));
    caption_->setPalette(pal);
    stack->addWidget(caption_);

    disc_ = new ColorWheelDisc(label, std::move(hue), std::move(saturation), this);
    stack->addWidget(disc_);

    // Starts at the bound luminance, over a range of −1 to 1.
    slider_ = new DevelopSlider(
        luminance_.get(), -1, 1,
        QString::fromStdString(L10n::trf("%@ Luminance", {label.toStdString()}, "Color wheel luminance")), this);
    slider_->setToolTip(QString::fromStdString(
        L10n::tr("Lightness of this tonal range — double-click to reset", "Color wheel luminance tooltip")));
    // After the write, refresh re-reads every binding, so the slider shows whatever the getter now
    // returns.
    connect(slider_, &DevelopSlider::valueWritten, this, [this](double v) {
        luminance_.set(v);
        refresh();
    });
    resetOnDoubleClick(slider_, [this] {
        luminance_.set(0);
        refresh();
    });
    stack->addWidget(slider_);
}

void ColorWheel::refresh() {
    disc_->refresh();
    slider_->setValue(luminance_.get());
}

} // namespace vesk
