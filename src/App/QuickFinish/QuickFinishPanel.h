#pragma once
// The simple editing surface of the editor: on one scrolling column under the target
// banner, automatic tone, the starter looks and the presets as chips, Exposure, Warmth
// and Saturation of the edit target (the whole photo or the selected mask), the crop
// card, before/after and split compare, removal of the starter look, export of the
// selection and the way to the detailed panels. It edits the same recipe as the
// detailed panel and keeps nothing of its own.
//
// Built once and long-lived: refresh() reads the editor into a snapshot and returns at
// once when it did not change; the crop card and the strength row keep themselves
// current and return at once on the same values, so a slider drag redraws only its
// row. Main thread only; the models (the window's) and the crop-guide preference must
// outlive it.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "App/QuickFinish/QuickFinishRules.h"
#include "Engine/Presets/Preset.h"

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class AdjustmentSliderRow;
class AdjustmentTargetBanner;
class AutoToneButton;
class Card;
class CropOverlayPreference;
class CropSection;
class InspectorButton;
class InspectorModel;
class EditorModels;
class ExportModel;
class QuickFinishModel;
class ToolCommandsModel;
class PhotoExportFormatCommands;
class PrimaryButton;
class QuickFinishLookChip;
class QuickFinishLookGroup;
class QuickFinishPresetSection;

struct QuickFinishPanelSnapshot {
    bool hasPhoto = false;
    std::optional<std::string> maskLabel; // present while a mask is selected
    EasyLookSelection selection = EasyLookSelection::original();
    std::optional<StarterLook> starterLook;
    bool starterLookAdjusted = false;
    std::int64_t selectionCount = 0;
    bool exportEnabled = false;
    bool showBefore = false;
    bool showSplitCompare = false;
    double exposure = 0;
    double warmth = 0;
    double saturation = 0;
    friend bool operator==(const QuickFinishPanelSnapshot&, const QuickFinishPanelSnapshot&) = default;

    static QuickFinishPanelSnapshot of(const InspectorModel& inspector, const QuickFinishModel& quick,
                                       const ExportModel& exports);
};

class QuickFinishPanel : public QWidget {
    Q_OBJECT
public:
    // The models belong to the window that shows the panel.
    QuickFinishPanel(EditorModels& models, CropOverlayPreference& cropOverlay, QWidget* parent = nullptr);
    ~QuickFinishPanel() override;

    void refresh();
    const QuickFinishPanelSnapshot& shown() const { return last_; }

    QWidget* content() const { return content_; }
    AdjustmentTargetBanner* banner() const { return banner_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* titleLabel() const { return title_; }
    QWidget* looksBlock() const { return looks_; }
    AutoToneButton* autoToneButton() const { return autoTone_; }
    QuickFinishLookGroup* starterGroup() const { return starterGroup_; }
    QuickFinishLookChip* originalChip() const { return original_; }
    QuickFinishLookChip* starterChip(StarterLook look) const { return starterChips_[std::size_t(look)]; }
    QuickFinishPresetSection* presetSection() const { return presets_; }
    AdjustmentSliderRow* exposureRow() const { return sliders_[0]; }
    AdjustmentSliderRow* warmthRow() const { return sliders_[1]; }
    AdjustmentSliderRow* saturationRow() const { return sliders_[2]; }
    Card* cropCard() const { return cropCard_; }
    CropSection* cropSection() const { return crop_; }
    QPushButton* beforeAfterToggle() const { return beforeAfter_; }
    QPushButton* splitToggle() const { return split_; }
    QPushButton* resetButton() const { return reset_; }
    PrimaryButton* exportButton() const { return export_; }
    QToolButton* advancedLink() const { return advanced_; }

private:
    QAction* jpegExportAction() const;
    void buildHeader(QVBoxLayout* column);
    void buildLooks(QVBoxLayout* column);
    void buildSliders(QVBoxLayout* column);
    void buildCompareRow(QVBoxLayout* column);

    EditorModels& models_;
    InspectorModel& inspector_;
    QuickFinishModel& quick_;
    ExportModel& exports_;
    ToolCommandsModel& commands_;
    QWidget* content_ = nullptr;
    AdjustmentTargetBanner* banner_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* looks_ = nullptr;
    AutoToneButton* autoTone_ = nullptr;
    QuickFinishLookGroup* starterGroup_ = nullptr;
    QuickFinishLookChip* original_ = nullptr;
    std::array<QuickFinishLookChip*, 3> starterChips_{};
    QuickFinishPresetSection* presets_ = nullptr;
    std::array<AdjustmentSliderRow*, 3> sliders_{};
    Card* cropCard_ = nullptr;
    CropSection* crop_ = nullptr;
    QPushButton* beforeAfter_ = nullptr;
    QPushButton* split_ = nullptr;
    QPushButton* reset_ = nullptr;
    PrimaryButton* export_ = nullptr;
    PhotoExportFormatCommands* exportCommands_ = nullptr;
    QToolButton* advanced_ = nullptr;
    bool applied_ = false;
    QuickFinishPanelSnapshot last_;
    bool presetListsStale_ = true;
    std::vector<Preset> builtIns_;
    std::vector<Preset> userPresets_;
};

} // namespace vesk
