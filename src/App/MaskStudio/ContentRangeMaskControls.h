#pragma once
// The range controls of the mask studio: they edit one range spec, either the selected
// term itself (a luminance or colour mask) or the selected local's range refinement.
// Luminance minimum, maximum and smoothness, a colour picked from the photo with its
// tolerance, a reset of the whole spec, and the mask overlay toggle in the header.
//
// Long-lived: apply() returns at once when the source, the picker, the overlay, the
// before view and the contrast are unchanged, and otherwise updates its rows in place,
// so a slider drag is never ended by the edits it makes. Main thread only.

#include <optional>

#include <QWidget>

#include "Editor/Masks/MaskStudioRules.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vesk {

class AdjustmentSliderRow;
class MasksModel;

struct ContentRangeMaskControlsSnapshot {
    std::optional<RangeMaskControlsSource> source;
    bool samplingRangeColor = false;
    bool showMaskOverlay = false;
    bool showBefore = false;
    bool increasedContrast = false;
    friend bool operator==(const ContentRangeMaskControlsSnapshot&, const ContentRangeMaskControlsSnapshot&) = default;
};

class ContentRangeMaskControls : public QWidget {
    Q_OBJECT
public:
    explicit ContentRangeMaskControls(MasksModel& model, QWidget* parent = nullptr);

    void apply(const ContentRangeMaskControlsSnapshot& snapshot);

    QLabel* heading() const { return heading_; }
    QLabel* description() const { return description_; }
    QToolButton* overlayButton() const { return overlay_; }
    QToolButton* resetButton() const { return reset_; }
    QPushButton* pickerButton() const { return picker_; }
    QWidget* swatch() const { return swatch_; }
    QToolButton* clearButton() const { return clear_; }
    AdjustmentSliderRow* row(RangeMaskControlsSource::Field field) const;
    // The second smoothness row of a colour term.
    AdjustmentSliderRow* colorSmoothnessRow() const { return colorSmoothness_; }

private:
    AdjustmentSliderRow* makeRow(RangeMaskControlsSource::Field field);
    void write(RangeMaskControlsSource::Field field, double value);

    MasksModel& model_;
    QLabel* heading_ = nullptr;
    QLabel* description_ = nullptr;
    QToolButton* overlay_ = nullptr;
    QToolButton* reset_ = nullptr;
    QWidget* luminance_ = nullptr;
    AdjustmentSliderRow* low_ = nullptr;
    AdjustmentSliderRow* high_ = nullptr;
    AdjustmentSliderRow* smoothness_ = nullptr;
    QWidget* color_ = nullptr;
    QPushButton* picker_ = nullptr;
    QWidget* swatch_ = nullptr;
    QToolButton* clear_ = nullptr;
    QWidget* target_ = nullptr;
    AdjustmentSliderRow* tolerance_ = nullptr;
    AdjustmentSliderRow* colorSmoothness_ = nullptr;
    bool applied_ = false;
    ContentRangeMaskControlsSnapshot last_;
};

} // namespace vesk
