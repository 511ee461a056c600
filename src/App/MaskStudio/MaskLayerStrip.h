#pragma once
// The row of layer chips at the top of the expanded mask studio: the whole image, then
// one chip per local mask in recipe order. A click selects, a chip's remove button
// deletes its mask, hovering a mask chip outlines it on the photo, and Tab / Shift+Tab
// move the selection from mask to mask while a mask chip has keyboard focus (from the
// whole-image chip Qt's own focus traversal takes Tab).
//
// Long-lived: apply() returns at once when the chips' inputs are unchanged, and chips
// are kept per local identifier, so a chip (and its focus) survives edits of its mask.
// Mask chips narrow to share the strip's width, their labels cut with an ellipsis (the
// chip's tooltip names the whole mask); only chips that cannot narrow further scroll,
// and each time the chips are laid out the selected one is scrolled into view.
// Main thread only; the masks model must outlive the strip.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace vesk {

class ElidedLabel;
class MasksModel;

// What one mask chip shows.
struct MaskChipSnapshot {
    std::string id;
    std::string label;
    std::string symbol;
    bool hasOperands = false;
    friend bool operator==(const MaskChipSnapshot&, const MaskChipSnapshot&) = default;
};

struct MaskLayerStripSnapshot {
    std::vector<MaskChipSnapshot> chips;
    std::optional<std::string> selectedID;
    bool increasedContrast = false;
    friend bool operator==(const MaskLayerStripSnapshot&, const MaskLayerStripSnapshot&) = default;

    static MaskLayerStripSnapshot current(const MasksModel& model, bool increasedContrast);
};

// A capsule button: its content is laid out inside and it paints fill and border.
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChipButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}
};

class WholeImageChip : public QWidget {
    Q_OBJECT
public:
    WholeImageChip(MasksModel& model, QWidget* parent = nullptr);
    void apply(bool selected, bool increasedContrast);
    bool isSelected() const { return selected_; }
    QAbstractButton* button() const { return button_; }
    QLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MasksModel& model_;
    ChipButton* button_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    bool selected_ = false;
    bool hc_ = false;
};

class MaskLayerStrip;

class MaskLayerChip : public QWidget {
    Q_OBJECT
public:
    MaskLayerChip(MasksModel& model, MaskLayerStrip& strip, QWidget* parent = nullptr);
    void apply(const MaskChipSnapshot& chip, bool selected, bool increasedContrast);

    const std::string& id() const { return chip_.id; }
    bool isSelected() const { return selected_; }
    QAbstractButton* selectButton() const { return select_; }
    QToolButton* removeButton() const { return remove_; }
    ElidedLabel* textLabel() const { return text_; }
    QLabel* badge() const { return badge_; }
    double borderWidth() const;
    QColor borderColour() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MasksModel& model_;
    MaskLayerStrip& strip_;
    MaskChipSnapshot chip_;
    ChipButton* select_ = nullptr;
    QLabel* icon_ = nullptr;
    ElidedLabel* text_ = nullptr;
    QLabel* badge_ = nullptr;
    QToolButton* remove_ = nullptr;
    bool selected_ = false;
    bool hc_ = false;
};

class MaskLayerStrip : public QWidget {
    Q_OBJECT
public:
    explicit MaskLayerStrip(MasksModel& model, QWidget* parent = nullptr);
    // The chips go first, while the strip they call back is still whole.
    ~MaskLayerStrip() override;

    void apply(const MaskLayerStripSnapshot& snapshot);

    WholeImageChip* wholeImageChip() const { return whole_; }
    // The mask chips in recipe order.
    std::vector<MaskLayerChip*> chips() const;
    MaskLayerChip* chip(const std::string& id) const;
    const std::optional<std::string>& focusedChipID() const { return focusedChipID_; }

    // Tab (or Shift+Tab when `backward`) on the focused mask chip: moves focus and the
    // selection to the cycler's target; false when nothing was handled.
    bool handleTab(bool backward);
    void chipFocusChanged(const std::string& id, bool focused);

private:
    // Scrolls the selected mask's chip into view, once the chips have their places.
    void revealSelectedChip();

    MasksModel& model_;
    QHBoxLayout* row_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    WholeImageChip* whole_ = nullptr;
    std::map<std::string, MaskLayerChip*> chips_;
    std::vector<std::string> ids_;
    std::optional<std::string> focusedChipID_;
    bool applied_ = false;
    MaskLayerStripSnapshot last_;
};

} // namespace vesk
