#pragma once
// The settings windows' slider: continuous over a range of doubles (in thousandths of
// the unit, no tick marks), whose accessible value is a text the owner sets (a whole
// percent) rather than the raw step.
//
// Showing a value never reports it back: only the user's own moves (pointer, keys,
// assistive technologies) reach `onUserChange`, so a stored value outside the range
// is shown at the nearest end and stays unchanged in the owner's copy.

#include <functional>

#include <QSlider>

namespace vesk {

class ExportSettingsSlider final : public QSlider {
public:
    ExportSettingsSlider(double lower, double upper, QWidget* parent = nullptr);

    // Moves the knob to `value` (clamped into the range; a non-finite value to the
    // lower end) without calling onUserChange.
    void showValue(double value);
    double shownValue() const;

    void setAccessibleValueText(const QString& text);
    const QString& accessibleValueText() const { return valueText_; }

    std::function<void(double)> onUserChange;

private:
    QString valueText_;
};

} // namespace vesk
