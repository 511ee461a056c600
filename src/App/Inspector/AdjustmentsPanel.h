#pragma once
// The develop inspector: the target banner, a hairline, and a scrolling column of
// section cards for the selected photo, editing the whole image or, while a mask is
// selected, that mask's own adjustments.
//
// Every section is built once and lives as long as the panel. On each observed change
// the panel builds a small snapshot per section and hands it over; a section whose
// snapshot (and the live state it reads) did not change returns at once, so a slider
// drag redraws only the section it moves. Sections that only apply to the whole image
// are hidden, not disabled, while a mask is selected; the whole panel is disabled while
// no photo is selected.
//
// The places of the sections that come later (preset strength, tone curve, colour
// grading, crop, lens, LUT, enhance) are part of the column now; setSection fills one.
//
// Main thread only. The models belong to the window that shows the panel and outlive
// it.

#include <array>

#include <QWidget>

#include "Editor/Models/InspectorModel.h"

class QScrollArea;
class QVBoxLayout;

namespace vesk {

class AdjustmentSectionCard;
class AdjustmentSliderRow;
class AdjustmentTargetBanner;
class AutoLevelsButton;
class AutoToneButton;
class ColorGradingSection;
class DevelopModel;
class EnhanceSection;
class LensSection;
class LUTSection;
class ToneCurveSection;
class GlobalSlidersSection;
class HSLSection;
class MasksLauncher;

// The places of the column that later sections fill, in column order.
enum class InspectorSlot { presetStrength, toneCurve, colorGrading, crop, lens, lut, enhance };

class AdjustmentsPanel : public QWidget {
    Q_OBJECT
public:
    AdjustmentsPanel(InspectorModel& inspector, DevelopModel& develop, QWidget* parent = nullptr);
    ~AdjustmentsPanel() override;

    // Reads the editor and hands every section its snapshot. Runs on every observed
    // change; cheap when little changed.
    void refresh();

    // Puts `section` in its place (the panel adds a card where the section has none of
    // its own); it is shown while a photo's mode allows it.
    void setSection(InspectorSlot slot, QWidget* section);
    QWidget* slotContainer(InspectorSlot slot) const { return slots_[static_cast<std::size_t>(slot)]; }

    InspectorModel& inspector() { return inspector_; }
    AdjustmentTargetBanner* banner() const { return banner_; }
    QWidget* autoRow() const { return autoRow_; }
    AutoToneButton* autoToneButton() const { return autoTone_; }
    AutoLevelsButton* autoLevelsButton() const { return autoLevels_; }
    AdjustmentSectionCard* sharpenObjectSection() const { return sharpenCard_; }
    AdjustmentSliderRow* sharpenObjectRow() const { return sharpenRow_; }
    GlobalSlidersSection* globalSliders() const { return global_; }
    HSLSection* hslSection() const { return hsl_; }
    QWidget* hslCard() const { return hslCard_; }
    MasksLauncher* masksLauncher() const { return launcher_; }
    QWidget* masksLauncherCard() const { return launcherCard_; }
    ToneCurveSection* toneCurveSection() const { return toneCurve_; }
    ColorGradingSection* colorGradingSection() const { return colorGrading_; }
    LensSection* lensSection() const { return lens_; }
    LUTSection* lutSection() const { return lut_; }
    EnhanceSection* enhanceSection() const { return enhance_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* content() const { return content_; }

    // Clamped to 0...1, written only while a mask is selected.
    void writeSharpenObject(double value);

private:
    void buildSharpenObject(QVBoxLayout* column);

    InspectorModel& inspector_;
    DevelopModel& develop_;
    QWidget* content_ = nullptr;
    AdjustmentTargetBanner* banner_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* autoRow_ = nullptr;
    AutoToneButton* autoTone_ = nullptr;
    AutoLevelsButton* autoLevels_ = nullptr;
    AdjustmentSectionCard* sharpenCard_ = nullptr;
    AdjustmentSliderRow* sharpenRow_ = nullptr;
    GlobalSlidersSection* global_ = nullptr;
    QWidget* hslCard_ = nullptr;
    HSLSection* hsl_ = nullptr;
    QWidget* launcherCard_ = nullptr;
    MasksLauncher* launcher_ = nullptr;
    ToneCurveSection* toneCurve_ = nullptr;
    ColorGradingSection* colorGrading_ = nullptr;
    LensSection* lens_ = nullptr;
    LUTSection* lut_ = nullptr;
    EnhanceSection* enhance_ = nullptr;
    std::array<QWidget*, 7> slots_{};
};

} // namespace vesk
