/*
 * Builds the inspector's section pieces from Qt widgets and layouts: value formatting and
 * colouring helpers, a titled section card, a slider row, the panel frame and small label helpers.
 * A slider row keeps the last value handed to it in value_ and mirrors it into its value text and
 * slider. User edits from the slider go out through the write action, and the slider is then set
 * back to value_, so the owner's setValue decides what stays shown. Drag state goes out through
 * the interacting action, and every true is followed by one false. Double-click resets run from an
 * event filter parented to the target widget, so the filter is deleted with it.
 */
#include "App/Inspector/SectionBuilders.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "Localization/L10n.h"

namespace vesk {

// fmt ignores the C locale here, so 1.5 gives "1.50" everywhere, and -0.004 rounds to "-0.00".
QString formatSliderValue(double value) { return QString::fromStdString(fmt::format("{:.2f}", value)); }

// Examples: a range of -100...100 gives 0; 0...1 gives 0 by its lower bound; 2000...50000 gives
// 2000.
double neutralReference(const AdjustmentRange& range) {
    return range.lowerBound < 0 && range.upperBound > 0 ? 0.0 : range.lowerBound;
}

// Example in -1...1: 0.3 is drawn in the accent, -0.3 in the negative accent, and 0.0000005 counts
// as the neutral value.
QColor sliderValueColour(double value, const AdjustmentRange& range) {
    const double reference = neutralReference(range);
    if (std::abs(value - reference) < 0.000001) return Theme::value();
    return value > reference ? Theme::accent() : Theme::accentNeg();
}

QFont inspectorFont(const QFont& base, double pixels, QFont::Weight weight) {
    QFont f = base;
    // Rounds to whole pixels, at least one: 10.5 becomes 11 and 0.3 becomes 1.
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

namespace {

// Sets all three text roles so the colour holds whichever of them the widget's style draws with.
void setForeground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

class DoubleClickReset final : public QObject {
public:
    // Parented to the target, so the filter and its copy of the action are deleted with the
    // widget.
    DoubleClickReset(QWidget* target, ResetAction reset) : QObject(target), reset_(std::move(reset)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        // Only a left-button double click is taken; every other event, including the single
        // presses around it, passes on to the target.
        if (event->type() != QEvent::MouseButtonDblClick) return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        // The action may rebuild what the target shows; keep the action alive meanwhile.
        const ResetAction reset = reset_;
        reset();
        // Consuming the event keeps the second press from reaching the target, where it would move
        // a slider off the value just reset.
        return true;
    }

private:
    ResetAction reset_;
};

// The capsule at the head of a section title.
class AccentBar final : public QWidget {
public:
    // Fixed at 3 by 11 pixels; the 1.5 corner radius is half the width, so both ends are fully
    // round.
    explicit AccentBar(QWidget* parent) : QWidget(parent) { setFixedSize(3, 11); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent());
        p.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
    }
};

} // namespace

void resetOnDoubleClick(QWidget* target, ResetAction reset) {
    // A null target or an empty action installs nothing.
    if (!target || !reset) return;
    target->installEventFilter(new DoubleClickReset(target, std::move(reset)));
}

AdjustmentSectionCard::AdjustmentSectionCard(const QString& title, ResetAction reset, QWidget* parent) : Card(parent) {
    auto* outer = contentLayout();
    outer->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new AccentBar(this), 0, Qt::AlignVCenter);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("sectionTitle"));
    // Plain character upper-casing, the same in every locale.
    title_->setText(title.toUpper());
    QFont titleFont = inspectorFont(font(), 10.5, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title_->setFont(titleFont);
    setForeground(title_, Theme::title());
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);

    // The reset button exists only when an action is given; resetButton() stays null otherwise.
    if (reset) {
        resetButton_ = new QToolButton(this);
        resetButton_->setObjectName(QStringLiteral("sectionReset"));
        resetButton_->setAutoRaise(true);
        resetButton_->setIcon(symbolIcon("arrow.counterclockwise", chromeToneColor(ChromeTone::icon, false)));
        resetButton_->setIconSize(QSize(12, 12));
        resetButton_->setFixedSize(20, 18);
        resetButton_->setToolTip(
            QString::fromStdString(L10n::tr("Reset this section to defaults", "Adjustment section reset tooltip")));
        resetButton_->setAccessibleName(
            QString::fromStdString(L10n::tr("Reset this section to defaults", "Adjustment section reset tooltip")));
        // The lambda holds its own copy of the action, so the button keeps working after the
        // caller's copy is gone.
        connect(resetButton_, &QToolButton::clicked, this, [reset] { reset(); });
        header->addWidget(resetButton_, 0, Qt::AlignVCenter);
    }
    outer->addLayout(header);

    // Callers add the section's rows to body_, below the header.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(8);
    outer->addLayout(body_);
}

// The row is built from the initial value, and showValue at the end fills the text and slider from
// it, so no first setValue is needed.
AdjustmentSliderRow::AdjustmentSliderRow(const QString& label, AdjustmentRange range, double value, WriteAction write,
                                         ResetAction reset, InteractingAction onInteracting, QWidget* parent)
    : QWidget(parent), range_(range), value_(value), write_(std::move(write)),
      onInteracting_(std::move(onInteracting)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(label, this);
    label_->setObjectName(QStringLiteral("rowLabel"));
    label_->setFont(inspectorFont(font(), 11));
    setForeground(label_, Theme::label());
    if (reset) label_->setToolTip(QString::fromStdString(L10n::tr("Double-click to reset", "Slider reset tooltip")));
    line->addWidget(label_);
    line->addStretch(1);
    valueText_ = new QLabel(this);
    valueText_->setObjectName(QStringLiteral("rowValue"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    valueText_->setFont(inspectorFont(mono, 10));
    line->addWidget(valueText_);
    column->addLayout(line);

    slider_ = new DevelopSlider(value, range.lowerBound, range.upperBound, label, this);
    // Press and move both report true; release ends the drag only if one was recorded, so a
    // release without a press reports nothing.
    connect(slider_, &DevelopSlider::sliderPressed, this, [this] { interacting(true); });
    connect(slider_, &DevelopSlider::sliderMoved, this, [this] { interacting(true); });
    connect(slider_, &DevelopSlider::sliderReleased, this, [this] { interacting(false); });
    connect(slider_, &DevelopSlider::valueWritten, this, [this](double v) {
        // The write action may delete this row; the guarded pointer shows whether it still exists
        // before the slider is touched.
        QPointer<AdjustmentSliderRow> self(this);
        if (write_) write_(v);
        // A write the editor refused leaves the recipe, and so the row, where it was.
        if (self) slider_->setValue(value_);
    });
    column->addWidget(slider_);

    // The same reset runs from a double click on the label or on the slider; an empty reset
    // attaches nothing to either.
    resetOnDoubleClick(label_, reset);
    resetOnDoubleClick(slider_, reset);
    showValue();
}

AdjustmentSliderRow::~AdjustmentSliderRow() {
    // Deleting a visible row hides the slider after this object is gone: detach first,
    // and end a drag that was still running.
    disconnect(slider_, nullptr, this, nullptr);
    if (dragging_) {
        dragging_ = false;
        if (onInteracting_) onInteracting_(false);
    }
}

void AdjustmentSliderRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange) return;
    // A disabled row is drawn dimmed as a whole: label, value and slider.
    if (isEnabled()) {
        // Setting a null effect removes and deletes the dimming effect, restoring full opacity.
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        // Created only when no effect is set, so repeated disable events do not stack effects.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.4);
        setGraphicsEffect(dim);
    }
}

void AdjustmentSliderRow::interacting(bool on) {
    if (!on && !dragging_) return; // hidden without a drag: nothing to end
    dragging_ = on;
    if (onInteracting_) onInteracting_(on);
}

void AdjustmentSliderRow::setValue(double value) {
    // The NaN test stops a NaN that is already shown from being redrawn on every call, since NaN
    // never equals itself; the constructor's showValue has already set shown_, so a setValue with
    // the initial value does nothing.
    if (shown_ && (value == value_ || (std::isnan(value) && std::isnan(value_)))) return;
    value_ = value;
    showValue();
}

// Pushes value_ into the text, its colour and the slider together, so the three never disagree.
void AdjustmentSliderRow::showValue() {
    shown_ = true;
    valueText_->setText(formatSliderValue(value_));
    setForeground(valueText_, sliderValueColour(value_, range_));
    slider_->setValue(value_);
}

InspectorPanelFrame buildInspectorPanelFrame(QWidget* panel, InspectorModel& inspector, const QString& scrollName,
                                             const QString& columnName, int columnSpacing) {
    InspectorPanelFrame f;
    // Installs layouts on panel and content directly; panel must have no layout yet, since Qt
    // refuses a second one.
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    f.content = new QWidget(panel);
    outer->addWidget(f.content);
    auto* stack = new QVBoxLayout(f.content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Banner, hairline and scroll area all live in content, which fills the whole panel.
    f.banner = new AdjustmentTargetBanner(inspector, f.content);
    stack->addWidget(f.banner);
    stack->addWidget(new BannerHairline(f.content));

    f.scroll = new QScrollArea(f.content);
    f.scroll->setObjectName(scrollName);
    f.scroll->setFrameShape(QFrame::NoFrame);
    f.scroll->setWidgetResizable(true);
    f.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    f.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Its column fills the view with the panel's own colour (a scroll area's widget fills
    // its background) and the style's scroll bar fills its own strip: the whole area is
    // opaque, and once it says so it is left out when what is under the rail repaints
    // (every preview frame of a drag), scroll bar and all. The fill itself is not seen.
    f.scroll->setAutoFillBackground(true);
    f.scroll->viewport()->setAutoFillBackground(false);
    // Stretch 1 gives the scroll area all the height left under the banner and hairline.
    stack->addWidget(f.scroll, 1);

    // Created without a parent: it belongs to the caller until it is set as the scroll area's
    // widget.
    f.columnWidget = new QWidget;
    f.columnWidget->setObjectName(columnName);
    f.columnWidget->setAutoFillBackground(false);
    f.column = new QVBoxLayout(f.columnWidget);
    // Inset 14 pixels at the top and sides and 8 at the bottom.
    f.column->setContentsMargins(14, 14, 14, 8);
    f.column->setSpacing(columnSpacing);
    return f;
}

BannerHairline::BannerHairline(QWidget* parent) : QWidget(parent) {
    // One pixel high and as wide as the layout allows.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BannerHairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), chromeToneColor(ChromeTone::hairline, false));
}

// Only WindowText is set, the role a QLabel draws its text in.
QLabel* sectionLabel(QWidget* parent, double pixels, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFont(inspectorFont(parent->font(), pixels, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// readout is an out-parameter set to the new right-hand label; the returned layout has no parent,
// so the caller adds it to its own.
QHBoxLayout* captionedReadout(QWidget* parent, const QString& caption, const QColor& readoutColour, QLabel*& readout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* captionLabel = sectionLabel(parent, 11, QFont::Normal, Theme::white(0.75));
    captionLabel->setText(caption);
    row->addWidget(captionLabel);
    row->addStretch(1);
    readout = sectionLabel(parent, 10, QFont::Normal, readoutColour);
    QFont mono = readout->font();
    // The generic monospace family plus the style hint let the font system pick a fixed-pitch
    // face, keeping the pixel size from sectionLabel.
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    readout->setFont(mono);
    row->addWidget(readout);
    return row;
}

} // namespace vesk
