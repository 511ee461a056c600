#pragma once
// The crop card: the crop tool switch, quarter turns and mirrors, and, while the crop
// tool is on, the aspect presets, the guide picker, the straighten slider, a line of
// instructions and the crop reset.
//
// The recipe keeps the crop rectangle and aspect in the unoriented frame; a preset is
// shown selected when the aspect as displayed (inverted on an odd quarter turn) is
// within 1e-6 of its ratio. The ratio presets are disabled while no preview base is
// decoded (or a decode runs): applying a ratio needs the base's extent, and without it
// the editor would clear the aspect instead. Free is always available.
//
// Built once; apply() returns at once unless the crop, the crop tool or the presets'
// availability changed. Every write goes through the editor's commands. Main thread
// only; the commands object and the guide preference must outlive the section.

#include <array>
#include <optional>
#include <string>

#include <QWidget>

#include "Engine/Recipe/CropSpec.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vesk {

class CropOverlayPreference;
class DevelopSlider;
class InspectorButton;
class ToolCommandsModel;

// "%.1f°" without the process locale; the sign of a negative value that rounds to zero
// stays ("-0.0°").
std::string formatDegrees(double degrees);

struct CropSectionSnapshot {
    CropSpec crop;
    friend bool operator==(const CropSectionSnapshot&, const CropSectionSnapshot&) = default;
};

struct AspectPreset {
    const char* name; // shown as it stands, apart from "Free", which is looked up
    std::optional<double> ratio;
};

class CropSection : public QWidget {
    Q_OBJECT
public:
    static constexpr double straightenLimit = 15;
    static constexpr std::array<AspectPreset, 6> presets{{{"Free", std::nullopt},
                                                          {"1:1", 1.0},
                                                          {"3:2", 1.5},
                                                          {"16:9", 16.0 / 9.0},
                                                          {"2:3", 2.0 / 3.0},
                                                          {"9:16", 0.5625}}};

    CropSection(ToolCommandsModel& commands, CropOverlayPreference& overlay, QWidget* parent = nullptr);

    // Returns at once when the snapshot, the crop tool and the presets' availability
    // are unchanged.
    void apply(const CropSectionSnapshot& snapshot);

    // Whether the preset of `ratio` shows selected for `crop`.
    static bool aspectSelected(const CropSpec& crop, std::optional<double> ratio);

    InspectorButton* cropButton() const { return cropButton_; }
    InspectorButton* orientationButton(int i) const { return orientation_[static_cast<std::size_t>(i)]; }
    QWidget* croppingRows() const { return croppingRows_; }
    InspectorButton* presetButton(int i) const { return presetButtons_[static_cast<std::size_t>(i)]; }
    QComboBox* guidePicker() const { return guides_; }
    DevelopSlider* straightenSlider() const { return straighten_; }
    QLabel* straightenValue() const { return straightenValue_; }
    QPushButton* resetButton() const { return reset_; }

private:
    void choosePreset(std::size_t index);
    void describePresets();
    void showGuideKind();

    ToolCommandsModel& commands_;
    CropOverlayPreference& overlay_;
    InspectorButton* cropButton_ = nullptr;
    std::array<InspectorButton*, 4> orientation_{};
    QWidget* croppingRows_ = nullptr;
    std::array<InspectorButton*, 6> presetButtons_{};
    QComboBox* guides_ = nullptr;
    DevelopSlider* straighten_ = nullptr;
    QLabel* straightenValue_ = nullptr;
    QPushButton* reset_ = nullptr;

    bool applied_ = false;
    CropSectionSnapshot last_;
    bool lastCropping_ = false;
    bool lastPresetsAvailable_ = false;
};

} // namespace vesk
