#pragma once
// The scalar sliders of the edit target in six titled cards: Light, Color (with the
// white-balance picker and "As Shot" while the whole image is edited), Detail, Denoise
// (with its caption), Dehaze and Effects. Rows come from the adjustment descriptor
// table; each writes through the inspector's router, except the denoise rows of the
// whole image, which also carry the amounts into the RAW decode of a RAW photo.

#include <map>
#include <string>

#include <QWidget>

#include "App/Inspector/SectionBuilders.h"
#include "Engine/Recipe/GlobalAdjustments.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vesk {

class InspectorModel;

struct GlobalSlidersSnapshot {
    GlobalAdjustments active;
    bool isMaskSelected = false;
    bool isWhiteBalanceAsShot = true;
    bool isRaw = false;
    friend bool operator==(const GlobalSlidersSnapshot&, const GlobalSlidersSnapshot&) = default;
};

class GlobalSlidersSection : public QWidget {
    Q_OBJECT
public:
    explicit GlobalSlidersSection(InspectorModel& editor, QWidget* parent = nullptr);

    // Shows the snapshot; returns at once when it and the picker state are unchanged.
    void apply(const GlobalSlidersSnapshot& snapshot);

    // The row of a descriptor by its name; nullptr for an unknown name.
    AdjustmentSliderRow* row(const std::string& name) const;
    AdjustmentSectionCard* card(const std::string& title) const;
    QWidget* whiteBalanceRow() const { return whiteBalanceRow_; }
    QPushButton* pickerButton() const { return picker_; }
    QPushButton* asShotButton() const { return asShot_; }
    QLabel* denoiseCaption() const { return denoiseCaption_; }

    // The denoise path, also used by the tests of the panel.
    void writeDenoise(const AdjustmentDescriptor& descriptor, double value);
    void resetDenoiseGroup();

private:
    // A denoise row writes through writeDenoise, any other through the router.
    AdjustmentSliderRow* addSlider(QVBoxLayout* layout, const AdjustmentDescriptor& descriptor, bool denoise);
    AdjustmentSectionCard* addCard(const char* title, ResetAction reset);
    void buildWhiteBalanceRow(QVBoxLayout* layout);
    void buildDenoiseCaption(AdjustmentSectionCard* card);

    InspectorModel& editor_;
    std::map<std::string, AdjustmentSliderRow*, std::less<>> rows_;
    std::map<std::string, AdjustmentSectionCard*, std::less<>> cards_;
    QWidget* whiteBalanceRow_ = nullptr;
    QPushButton* picker_ = nullptr;
    QPushButton* asShot_ = nullptr;
    QLabel* denoiseCaption_ = nullptr;

    bool applied_ = false;
    GlobalSlidersSnapshot last_;
    bool lastSamplingWB_ = false;
};

} // namespace vesk
