#pragma once
// Three-way colour grading of the edit target: wheels for shadows, midtones and
// highlights side by side, then the Blending and Balance rows, in one titled card whose
// reset restores fresh grading. Each wheel write is one routed edit (a drag step is two:
// hue, then saturation); only the two rows report their drags to the editor.

#include <array>

#include <QWidget>

#include "Engine/Recipe/ColorGradingAdjustments.h"

namespace vesk {

class AdjustmentSectionCard;
class AdjustmentSliderRow;
class ColorWheel;
class InspectorModel;

enum class GradeField { hue, saturation, luminance };

struct ColorGradingSnapshot {
    ColorGradingAdjustments colorGrading;
    friend bool operator==(const ColorGradingSnapshot&, const ColorGradingSnapshot&) = default;
};

class ColorGradingSection : public QWidget {
    Q_OBJECT
public:
    using Zone = ColorGradingAdjustments::Zone;

    explicit ColorGradingSection(InspectorModel& editor, QWidget* parent = nullptr);

    // Returns at once when the snapshot is unchanged.
    void apply(const ColorGradingSnapshot& snapshot);

    // One routed edit of one number of one zone; nothing when it is already that value.
    void setColorGradeValue(Zone zone, GradeField field, double value);

    ColorWheel* wheel(Zone zone) const { return wheels_[static_cast<std::size_t>(zone)]; }
    AdjustmentSliderRow* blendingRow() const { return blending_; }
    AdjustmentSliderRow* balanceRow() const { return balance_; }
    AdjustmentSectionCard* card() const { return card_; }

private:
    InspectorModel& editor_;
    AdjustmentSectionCard* card_ = nullptr;
    std::array<ColorWheel*, 3> wheels_{};
    AdjustmentSliderRow* blending_ = nullptr;
    AdjustmentSliderRow* balance_ = nullptr;
    bool applied_ = false;
    ColorGradingSnapshot last_;
};

} // namespace vesk
