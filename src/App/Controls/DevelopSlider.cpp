#include "App/Controls/DevelopSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"

namespace vesk {

namespace {

// Raised to lower first, then lowered to upper; a value that is not a number takes
// lower, so neither the pointer nor the keyboard can write one.
double clampToRange(double v, double lower, double upper) {
    if (std::isnan(v)) return lower;
    if (v < lower) v = lower;
    if (v > upper) v = upper;
    return v;
}

void fillCapsule(QPainter& p, const QRectF& r, const QColor& colour) {
    const double radius = std::min(r.width(), r.height()) / 2;
    p.setBrush(colour);
    p.drawRoundedRect(r, radius, radius);
}

// The glow reaches this far from the knob's centre.
constexpr double glowRadius = DevelopSlider::knob / 2 + 4.5;

// The knob's glow, drawn once per colour and pixel ratio: a gradient fill costs far
// more than copying a small image, and a panel paints dozens of knobs.
const QImage& glowImage(const QColor& colour, qreal dpr) {
    struct Entry {
        QRgb colour;
        qreal dpr;
        QImage image;
    };
    static std::vector<Entry> cache;
    for (const Entry& e : cache) {
        if (e.colour == colour.rgba() && e.dpr == dpr) return e.image;
    }
    if (cache.size() > 16) cache.erase(cache.begin());
    const int side = int(std::ceil(2 * glowRadius * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        const double r = DevelopSlider::knob / 2;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(side / (2 * glowRadius), side / (2 * glowRadius));
        QRadialGradient gradient(QPointF(glowRadius, glowRadius), glowRadius);
        QColor c = colour;
        c.setAlphaF(0.55f);
        gradient.setColorAt(0.0, c);
        gradient.setColorAt((r - 2) / glowRadius, c);
        c.setAlphaF(0.26f);
        gradient.setColorAt(r / glowRadius, c);
        c.setAlphaF(0.0f);
        gradient.setColorAt(1.0, c);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(QPointF(glowRadius, glowRadius), glowRadius, glowRadius);
    }
    cache.push_back(Entry{colour.rgba(), dpr, std::move(image)});
    return cache.back().image;
}

bool isArrowStep(const QKeyEvent* key) { return key->key() == Qt::Key_Left || key->key() == Qt::Key_Right; }

} // namespace

// Assistive technologies see a standard slider over the same value and range, named by
// the label as given (it is not looked up for translation).
class DevelopSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit DevelopSliderAccessible(DevelopSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return slider()->label();
        if (t == QAccessible::Value) return QString::number(slider()->value(), 'g', 6);
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (ok) slider()->write(clampToRange(v, slider()->lower(), slider()->upper()));
    }
    QVariant maximumValue() const override { return slider()->upper(); }
    QVariant minimumValue() const override { return slider()->lower(); }
    QVariant minimumStepSize() const override { return (slider()->upper() - slider()->lower()) * 0.01; }

private:
    DevelopSlider* slider() const { return static_cast<DevelopSlider*>(widget()); }
};

namespace {

QAccessibleInterface* developSliderAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vesk::DevelopSlider") && object && object->isWidgetType())
        return new DevelopSliderAccessible(static_cast<DevelopSlider*>(object));
    return nullptr;
}

void installAccessibleFactoryOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(developSliderAccessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

DevelopSlider::DevelopSlider(double value, double lower, double upper, const QString& label, QWidget* parent)
    : QWidget(parent), value_(value), lower_(lower), upper_(std::max(lower, upper)), label_(label) {
    installAccessibleFactoryOnce();
    setFocusPolicy(Qt::StrongFocus);
    // Our own ring replaces whatever focus frame the style would draw.
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, qOverload<>(&QWidget::update));
}

DevelopSlider::~DevelopSlider() = default;

void DevelopSlider::setValue(double value) {
    if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
    value_ = value;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value_);
        QAccessible::updateAccessibility(&event);
    }
}

void DevelopSlider::setRange(double lower, double upper) {
    lower_ = lower;
    upper_ = std::max(lower, upper);
    update();
}

void DevelopSlider::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
}

QRectF DevelopSlider::trackFrame() const {
    return QRectF(ringOutset, ringOutset, std::max(0.0, width() - 2 * ringOutset), knob);
}

QSize DevelopSlider::sizeHint() const { return QSize(200, int(knob + 2 * ringOutset)); }

QSize DevelopSlider::minimumSizeHint() const { return QSize(int(knob + 2 * ringOutset), int(knob + 2 * ringOutset)); }

DevelopSlider::Layout DevelopSlider::layout(double value, double lower, double upper, double width) {
    Layout l;
    l.span = upper - lower <= 1e-9 ? 1e-9 : upper - lower;
    l.hasDetent = lower < 0 && upper > 0;
    l.anchor = l.hasDetent ? 0.0 : lower;
    l.usable = width - knob <= 1 ? 1.0 : width - knob;
    const auto position = [&](double v) {
        return knob / 2 + (clampToRange(v, lower, upper) - lower) / l.span * l.usable;
    };
    l.valueX = position(value);
    l.anchorX = position(l.anchor);
    l.fillStart = std::min(l.valueX, l.anchorX);
    l.fillEnd = std::max(l.valueX, l.anchorX);
    l.belowAnchor = value < l.anchor;
    return l;
}

double DevelopSlider::valueAtTrackX(double x, double lower, double upper, double width) {
    const Layout l = layout(lower, lower, upper, width);
    return clampToRange(lower + l.span * ((x - knob / 2) / l.usable), lower, upper);
}

double DevelopSlider::keyboardStepped(double value, int direction, double lower, double upper, bool coarse) {
    // The plain difference, not the guarded span of the geometry: an empty range steps by 0.
    const double step = coarse ? 0.1 : 0.01;
    return clampToRange(value + double(direction) * (upper - lower) * step, lower, upper);
}

void DevelopSlider::write(double value) {
    setValue(value);
    emit valueWritten(value);
}

double DevelopSlider::dragTo(double widgetX) {
    const QRectF frame = trackFrame();
    const double value = valueAtTrackX(widgetX - frame.left(), lower_, upper_, frame.width());
    write(value);
    return value;
}

void DevelopSlider::endDrag() {
    if (!dragging_) return;
    dragging_ = false;
    emit sliderReleased();
}

bool DevelopSlider::event(QEvent* event) {
    // While focused, the arrow keys belong to the slider, not to shortcuts bound to them.
    if (event->type() == QEvent::ShortcutOverride && isArrowStep(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void DevelopSlider::paintEvent(QPaintEvent*) {
    const bool contrast = AccessibilitySettings::shared().increaseContrast();
    const QRectF frame = trackFrame();
    const Layout l = layout(value_, lower_, upper_, frame.width());
    const QColor fill = l.belowAnchor ? Theme::accentNeg() : Theme::accent();
    const double midY = frame.top() + knob / 2;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.translate(frame.left(), 0);

    // Track.
    fillCapsule(p, QRectF(0, midY - trackH / 2, frame.width(), trackH), chromeToneColor(ChromeTone::track, contrast));

    // Zero detent, centred on zero.
    if (l.hasDetent) {
        const double w = contrast ? 2.0 : 1.5;
        const double h = trackH + 4;
        fillCapsule(p, QRectF(l.anchorX - w / 2, midY - h / 2, w, h), chromeToneColor(ChromeTone::detent, contrast));
    }

    // Fill from the anchor to the knob.
    const double fillWidth = l.fillEnd - l.fillStart;
    if (fillWidth > 0) fillCapsule(p, QRectF(l.fillStart, midY - trackH / 2, fillWidth, trackH), fill);

    // Knob glow: a soft halo in the fill colour standing in for a blurred shadow.
    const QPointF centre(l.valueX, midY);
    const double r = knob / 2;
    const QImage& halo = glowImage(fill, p.device()->devicePixelRatioF());
    p.drawImage(QRectF(centre.x() - glowRadius, centre.y() - glowRadius, 2 * glowRadius, 2 * glowRadius), halo);

    // Knob: white with a faint dark edge.
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.35f), 0.5));
    p.drawEllipse(centre, r, r);

    // Focus ring: a capsule 3 points outside the track frame, stroked inside its edge.
    if (hasFocus()) {
        QColor ring = Theme::accent();
        ring.setAlphaF(contrast ? 0.95f : 0.6f);
        const double w = contrast ? 2.0 : 1.0;
        const QRectF ringRect =
            QRectF(-ringOutset, frame.top() - ringOutset, frame.width() + 2 * ringOutset, knob + 2 * ringOutset)
                .adjusted(w / 2, w / 2, -w / 2, -w / 2);
        const double radius = ringRect.height() / 2;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, w));
        p.drawRoundedRect(ringRect, radius, radius);
    }
}

void DevelopSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press without movement already sets the value: no page steps.
    endDrag(); // a press while a drag runs (a lost release) ends that drag first
    dragging_ = true;
    emit sliderPressed();
    dragTo(event->position().x());
    event->accept();
}

void DevelopSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double value = dragTo(event->position().x());
    if (dragging_) emit sliderMoved(value);
    event->accept();
}

void DevelopSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    endDrag();
    event->accept();
}

void DevelopSlider::keyPressEvent(QKeyEvent* event) {
    if (!isArrowStep(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int direction = event->key() == Qt::Key_Left ? -1 : 1;
    const bool coarse = event->modifiers().testFlag(Qt::ShiftModifier);
    // Written even when clamping leaves it unchanged; the key goes no further.
    write(keyboardStepped(value_, direction, lower_, upper_, coarse));
    event->accept();
}

void DevelopSlider::wheelEvent(QWheelEvent* event) {
    if (!sliderTakesWheel(*this)) {
        event->ignore(); // on to the scrolling panel
        return;
    }
    // As the platform's sliders read it: the larger axis, up or right is more.
    const QPoint angle = event->angleDelta();
    int delta = std::abs(angle.x()) > std::abs(angle.y()) ? -angle.x() : angle.y();
    if (event->inverted()) delta = -delta;
    // A notch is 120 eighths of a degree; finer wheels add up to one.
    wheelRemainder_ += delta;
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    if (steps != 0) {
        const bool coarse = event->modifiers().testFlag(Qt::ShiftModifier);
        write(keyboardStepped(value_, steps, lower_, upper_, coarse));
    }
    event->accept();
}

void DevelopSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void DevelopSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    wheelRemainder_ = 0;
    update();
}

void DevelopSlider::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A panel closing mid-drag must not leave its owner in the dragging state.
    endDrag();
}

namespace {

class WheelPass final : public QObject {
public:
    explicit WheelPass(QAbstractSlider* slider) : QObject(slider), slider_(slider) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != slider_ || event->type() != QEvent::Wheel || sliderTakesWheel(*slider_)) return false;
        // Filtered out and ignored: the application offers the turn to the parents.
        event->ignore();
        return true;
    }

private:
    QAbstractSlider* slider_;
};

} // namespace

void passWheelUnlessFocused(QAbstractSlider* slider) {
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->installEventFilter(new WheelPass(slider));
}

std::optional<bool> developSliderFocused(const QWidget* window) {
    const QWidget* focused = QApplication::focusWidget();
    if (qobject_cast<const DevelopSlider*>(focused) == nullptr) return std::nullopt;
    if (window != nullptr && focused->window() != window->window()) return std::nullopt;
    return true;
}

} // namespace vesk
