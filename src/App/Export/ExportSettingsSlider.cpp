/*
 * Maps a double range onto QSlider's integer steps at 1000 per unit. It gives assistive
 * technologies their own accessible interface, whose value text is set by the owner. The
 * constructor installs a process-wide accessibility factory once, sets the range and step sizes,
 * and forwards every valueChanged to onUserChange. showValue blocks that signal, so only user
 * moves get through.
 */
#include "App/Export/ExportSettingsSlider.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSignalBlocker>

namespace vesk {

namespace {

constexpr double kSteps = 1000; // per unit

// Assistive technologies see a standard slider named by the widget's accessible name,
// whose value text is the owner's.
class ExportSettingsSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ExportSettingsSliderAccessible(ExportSettingsSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return slider()->accessibleValueText();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The numeric value interface reports raw steps, while text(Value) returns the owner's percent
    // text.
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    ExportSettingsSlider* slider() const { return static_cast<ExportSettingsSlider*>(widget()); }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    // Returns null for any other object, so other factories and Qt's defaults handle it.
    if (auto* slider = dynamic_cast<ExportSettingsSlider*>(object)) return new ExportSettingsSliderAccessible(slider);
    return nullptr;
}

} // namespace

ExportSettingsSlider::ExportSettingsSlider(double lower, double upper, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    // The static local runs the installation once, however many sliders are built.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    setRange(static_cast<int>(std::lround(lower * kSteps)), static_cast<int>(std::lround(upper * kSteps)));
    // Over 0...1 the single step is 10 raw steps (1%) and the page step 100 (10%). Both are
    // rounded to whole steps.
    setSingleStep(static_cast<int>(std::lround((upper - lower) * kSteps / 100)));
    setPageStep(static_cast<int>(std::lround((upper - lower) * kSteps / 10)));
    setTickPosition(QSlider::NoTicks);
    connect(this, &QSlider::valueChanged, this, [this](int step) {
        if (onUserChange) onUserChange(step / kSteps);
    });
}

void ExportSettingsSlider::showValue(double value) {
    const QSignalBlocker quiet(this);
    // A NaN or infinite value goes to the minimum; anything else is scaled, then clamped into the
    // range before rounding.
    const double steps = std::isfinite(value) ? value * kSteps : minimum();
    const double clamped = std::clamp(steps, double(minimum()), double(maximum()));
    setValue(static_cast<int>(std::lround(clamped)));
}

double ExportSettingsSlider::shownValue() const { return value() / kSteps; }

void ExportSettingsSlider::setAccessibleValueText(const QString& text) {
    // An unchanged text sends no accessibility event, which avoids repeated announcements.
    if (text == valueText_) return;
    valueText_ = text;
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
}

} // namespace vesk
