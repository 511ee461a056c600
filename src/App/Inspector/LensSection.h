#pragma once
// The lens block of the whole image: the decoder's automatic lens correction with a
// caption of what it can do for this photo, and the six manual corrections. Whether the
// automatic correction is available comes from the lens information the editor reads
// with the preview (the lens database's answer for the photo's camera and lens); it
// arrives after the decode, so the block also follows it outside its snapshot. Writes
// go straight to the recipe through the editor, never to a mask.

#include <array>
#include <optional>
#include <string>

#include <QWidget>

#include "Editor/Preview/RawLensInfo.h"
#include "Engine/Recipe/LensCorrections.h"

class QCheckBox;
class QLabel;

namespace vesk {

class AdjustmentSectionCard;
class AdjustmentSliderRow;
class DevelopModel;
class MiddleElidedLabel;

struct LensSnapshot {
    LensCorrections lens;
    bool lensCorrectionAuto = true;
    bool isRaw = false;
    friend bool operator==(const LensSnapshot&, const LensSnapshot&) = default;
};

// The caption under the toggle (the lens model is shown untranslated).
std::string lensCaption(bool isRaw, const std::optional<RawLensInfo>& info);
// Only RAW photos can have the decoder correct them; unknown support counts as possible.
bool lensToggleEnabled(bool isRaw, const std::optional<RawLensInfo>& info);

class LensSection : public QWidget {
    Q_OBJECT
public:
    enum Field { distortion, caRedCyan, caBlueYellow, defringePurple, defringeGreen, vignetteCorrection, fieldCount };

    LensSection(DevelopModel& develop, QWidget* parent = nullptr);

    // Returns at once when the snapshot and the lens information are unchanged.
    void apply(const LensSnapshot& snapshot);

    AdjustmentSectionCard* card() const { return card_; }
    QCheckBox* autoToggle() const { return toggle_; }
    MiddleElidedLabel* caption() const { return caption_; }
    AdjustmentSliderRow* row(Field field) const { return rows_[field]; }
    QLabel* defringeText() const { return defringeText_; }

private:
    void present();

    DevelopModel& develop_;
    AdjustmentSectionCard* card_ = nullptr;
    QCheckBox* toggle_ = nullptr;
    MiddleElidedLabel* caption_ = nullptr;
    std::array<AdjustmentSliderRow*, fieldCount> rows_{};
    QLabel* defringeText_ = nullptr;
    bool applied_ = false;
    LensSnapshot last_;
    std::optional<RawLensInfo> lastInfo_;
};

} // namespace vesk
