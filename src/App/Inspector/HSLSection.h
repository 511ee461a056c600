#pragma once
// The colour mixer: eight band swatches that pick the band being edited, the band's
// hue, saturation and luminance, and the black-and-white amount, all written to the
// edit target through the inspector's router. The selected band is not part of the
// snapshot; a change of it refreshes the section all the same.

#include <array>

#include <QAbstractButton>
#include <QWidget>

#include "App/Inspector/SectionBuilders.h"
#include "Engine/Recipe/HSLAdjustments.h"

class QLabel;

namespace vesk {

class InspectorModel;

struct HSLSnapshot {
    HSLAdjustments hsl;
    friend bool operator==(const HSLSnapshot&, const HSLSnapshot&) = default;
};

// One band's round swatch; the selected one carries a white ring.
class HSLSwatch : public QAbstractButton {
    Q_OBJECT
public:
    HSLSwatch(HSLAdjustments::Band band, QWidget* parent = nullptr);
    HSLAdjustments::Band band() const { return band_; }
    void setSelectedBand(bool selected);
    bool isSelectedBand() const { return selected_; }
    QSize sizeHint() const override { return QSize(19, 19); }
    // The swatch colour: the band's hue at saturation 0.85 and brightness 0.95.
    static QColor colour(HSLAdjustments::Band band);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void describe();
    HSLAdjustments::Band band_;
    bool selected_ = false;
};

class HSLSection : public QWidget {
    Q_OBJECT
public:
    explicit HSLSection(InspectorModel& editor, QWidget* parent = nullptr);

    // Returns at once when the snapshot and the selected band are unchanged.
    void apply(const HSLSnapshot& snapshot);

    HSLSwatch* swatch(HSLAdjustments::Band band) const { return swatches_[static_cast<std::size_t>(band)]; }
    AdjustmentSliderRow* hueRow() const { return rows_[0]; }
    AdjustmentSliderRow* saturationRow() const { return rows_[1]; }
    AdjustmentSliderRow* luminanceRow() const { return rows_[2]; }
    AdjustmentSliderRow* monochromeRow() const { return monochrome_; }
    QLabel* selectedBandLine() const { return selectedLine_; }

private:
    InspectorModel& editor_;
    std::array<HSLSwatch*, HSLAdjustments::bandCount> swatches_{};
    std::array<AdjustmentSliderRow*, 3> rows_{};
    AdjustmentSliderRow* monochrome_ = nullptr;
    QLabel* selectedLine_ = nullptr;

    bool applied_ = false;
    HSLSnapshot last_;
    HSLAdjustments::Band lastBand_ = HSLAdjustments::Band::red;
};

} // namespace vesk
