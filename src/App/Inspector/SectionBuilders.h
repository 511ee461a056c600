#pragma once
// The shared pieces every develop section is made of: a titled section card with an
// optional reset button, a labelled slider row with its value read-out, and a
// double-click reset that can be attached to any widget without taking its own
// pointer handling away (a drag on a slider still drags).
//
// None of them holds a value of its own beyond what is on screen: a row shows what its
// owner hands it with setValue and reports every user change through its write action.
// Main thread only.

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "App/Controls/Card.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class AdjustmentTargetBanner;
class DevelopSlider;
class InspectorModel;

using ResetAction = std::function<void()>;

// "%.2f" without the process locale: always a full stop, a minus for negatives.
QString formatSliderValue(double value);

// 0 when the range spans zero, else its lower bound (also where the field's default
// lies inside the range).
double neutralReference(const AdjustmentRange& range);

// Theme value at the reference (within 1e-6), accent above it, the negative accent below.
QColor sliderValueColour(double value, const AdjustmentRange& range);

// The desktop font at `pixels` logical pixels and `weight`.
QFont inspectorFont(const QFont& base, double pixels, QFont::Weight weight = QFont::Normal);

// Runs `reset` once per double click on `target`; the click itself still reaches the
// target, apart from the second press of a double click, which would otherwise move a
// slider away from the value just reset. An empty action attaches nothing.
void resetOnDoubleClick(QWidget* target, ResetAction reset);

// A label in the inspector's font at `pixels`, drawn in `colour`.
QLabel* sectionLabel(QWidget* parent, double pixels, QFont::Weight weight, const QColor& colour);

// A caption on the left and a monospaced read-out on the right, the row above a
// section's own slider; `readout` receives the read-out label.
QHBoxLayout* captionedReadout(QWidget* parent, const QString& caption, const QColor& readoutColour, QLabel*& readout);

// The one-point divider under an inspector's target banner, in the chrome's hairline
// tone.
class BannerHairline : public QWidget {
    Q_OBJECT
public:
    explicit BannerHairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The frame of both inspector surfaces, built into `panel`: the target banner and its
// hairline above a scroll view whose column the caller fills and then hands to the
// scroll view. The three sit in `content`, so they are enabled and disabled together.
struct InspectorPanelFrame {
    QWidget* content = nullptr;
    AdjustmentTargetBanner* banner = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* columnWidget = nullptr;
    QVBoxLayout* column = nullptr;
};
InspectorPanelFrame buildInspectorPanelFrame(QWidget* panel, InspectorModel& inspector, const QString& scrollName,
                                             const QString& columnName, int columnSpacing);

// A titled block in a panel card: accent bar, the title in capitals, and a reset button
// at the trailing edge when a section reset is given.
class AdjustmentSectionCard : public Card {
    Q_OBJECT
public:
    AdjustmentSectionCard(const QString& title, ResetAction reset, QWidget* parent = nullptr);

    // The block's body, under the header (spacing 8).
    QVBoxLayout* body() const { return body_; }
    QToolButton* resetButton() const { return resetButton_; }
    QLabel* titleLabel() const { return title_; }

private:
    QVBoxLayout* body_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* resetButton_ = nullptr;
};

// One labelled develop slider: the label and the value text above the slider. A double
// click on the label or the track runs the reset; a drag reports true while it runs
// and false once it ends (also when the row is hidden or destroyed mid-drag).
class AdjustmentSliderRow : public QWidget {
    Q_OBJECT
public:
    using WriteAction = std::function<void(double)>;
    using InteractingAction = std::function<void(bool)>;

    AdjustmentSliderRow(const QString& label, AdjustmentRange range, double value, WriteAction write, ResetAction reset,
                        InteractingAction onInteracting, QWidget* parent = nullptr);
    ~AdjustmentSliderRow() override;

    // The value to show; nothing happens when it is the one shown.
    void setValue(double value);
    double value() const { return value_; }
    AdjustmentRange range() const { return range_; }

    QLabel* labelWidget() const { return label_; }
    QLabel* valueWidget() const { return valueText_; }
    DevelopSlider* slider() const { return slider_; }
    bool isDragging() const { return dragging_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showValue();
    void interacting(bool on);

    AdjustmentRange range_;
    double value_ = 0;
    bool shown_ = false;
    bool dragging_ = false;
    WriteAction write_;
    InteractingAction onInteracting_;
    QLabel* label_ = nullptr;
    QLabel* valueText_ = nullptr;
    DevelopSlider* slider_ = nullptr;
};

} // namespace vesk
