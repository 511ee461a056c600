/*
 * Builds and refreshes the mask studio's range controls over one MasksModel. The constructor lays
 * out a header, a luminance slider group and a colour group with picker, swatch, clear button and
 * target sliders. Every control routes its edit through last_.source: a term source goes to the
 * selected content-range calls, and any other source goes to the local range-mask calls. apply()
 * is the only way the widgets change. It stores the snapshot that the button and slider handlers
 * read later, so an edit only reaches the model once a snapshot with a source has been applied.
 */
#include "App/MaskStudio/ContentRangeMaskControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/MaskStudio/MaskStudioStyle.h"
#include "Editor/Models/MasksModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {
using Field = RangeMaskControlsSource::Field;
// Translation context shared by every slider label that makeRow builds.
const char* kRow = "Range mask adjustment";
} // namespace

ContentRangeMaskControls::ContentRangeMaskControls(MasksModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    const QColor supporting = chromeToneColor(ChromeTone::supportingText, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(maskstudio::hairline(this));

    auto* header = new QHBoxLayout;
    heading_ = maskstudio::textLabel({}, 10, true, supporting, this);
    header->addWidget(heading_);
    header->addStretch(1);
    overlay_ = maskstudio::iconButton("eye", Theme::white(0.45), 13, this);
    // Flips the flag the model currently holds rather than the value in last_, so a stale snapshot
    // cannot set it back the wrong way.
    connect(overlay_, &QToolButton::clicked, this,
            [this] { model_.setShowMaskOverlay(!model_.tools().showMaskOverlay()); });
    header->addWidget(overlay_);
    reset_ = maskstudio::iconButton("arrow.counterclockwise", chromeToneColor(ChromeTone::icon, false), 12, this);
    connect(reset_, &QToolButton::clicked, this, [this] {
        // Before any source has been applied this does nothing. Otherwise a term resets the
        // selected content range and a local resets its range mask.
        if (!last_.source) return;
        if (last_.source->isTerm()) model_.resetSelectedContentRange();
        else model_.resetRangeMask();
    });
    header->addWidget(reset_);
    column->addLayout(header);

    description_ = maskstudio::textLabel({}, 10, false, supporting, this);
    description_->setWordWrap(true);
    column->addWidget(description_);

    luminance_ = new QWidget(this);
    auto* lum = new QVBoxLayout(luminance_);
    lum->setContentsMargins(0, 0, 0, 0);
    lum->setSpacing(6);
    low_ = makeRow(Field::luminanceLow);
    high_ = makeRow(Field::luminanceHigh);
    // This smoothness row belongs to the luminance group; row(Field::smoothness) returns this one.
    smoothness_ = makeRow(Field::smoothness);
    for (auto* r : {low_, high_, smoothness_}) {
        r->setParent(luminance_);
        lum->addWidget(r);
    }
    column->addWidget(luminance_);

    color_ = new QWidget(this);
    auto* col = new QVBoxLayout(color_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* pickRow = new QHBoxLayout;
    picker_ = new QPushButton(color_);
    picker_->setFocusPolicy(Qt::NoFocus);
    picker_->setToolTip(maskstudio::tr("Click a colour in the photo to restrict this mask to similar colours",
                                       "Color range picker tooltip"));
    connect(picker_, &QPushButton::clicked, this, [this] {
        // The sample sink follows the source kind, so the colour clicked in the photo lands on the
        // term or on the local's range refinement.
        if (!last_.source) return;
        model_.toggleRangeColorPicker(last_.source->isTerm() ? RangeColorSampleSink::selectedColorTerm
                                                              : RangeColorSampleSink::localRangeMask);
    });
    pickRow->addWidget(picker_);
    swatch_ = new QWidget(color_);
    swatch_->setFixedSize(18, 18);
    pickRow->addWidget(swatch_);
    clear_ = maskstudio::iconButton("xmark.circle.fill", chromeToneColor(ChromeTone::icon, false), 12, color_);
    clear_->setToolTip(maskstudio::tr("Clear the colour range", "Clear color range tooltip"));
    connect(clear_, &QToolButton::clicked, this, [this] {
        if (!last_.source) return;
        // Same routing as reset: term → content-range colour, local → range-mask colour.
        if (last_.source->isTerm()) model_.clearSelectedContentRangeColor();
        else model_.clearRangeColor();
    });
    pickRow->addWidget(clear_);
    pickRow->addStretch(1);
    col->addLayout(pickRow);
    target_ = new QWidget(color_);
    auto* tgt = new QVBoxLayout(target_);
    tgt->setContentsMargins(0, 0, 0, 0);
    tgt->setSpacing(6);
    tolerance_ = makeRow(Field::colorTolerance);
    // The colour group has a second row for Field::smoothness, so both rows write spec.smoothness.
    // It is reachable only through colorSmoothnessRow().
    colorSmoothness_ = makeRow(Field::smoothness);
    for (auto* r : {tolerance_, colorSmoothness_}) {
        r->setParent(target_);
        tgt->addWidget(r);
    }
    col->addWidget(target_);
    column->addWidget(color_);
    // Hidden until an apply() carries a source.
    setVisible(false);
}

// Builds one slider whose bounds come from the field's row spec. It starts at 0 until apply() sets
// its value. Each change goes through write(). A reset writes the source's own reset value for the
// field. The drag flag is forwarded to the model so the model knows a slider is being dragged.
AdjustmentSliderRow* ContentRangeMaskControls::makeRow(Field field) {
    const RangeSliderRowSpec& spec = rangeSliderRow(field);
    return new AdjustmentSliderRow(
        maskstudio::tr(spec.label, kRow), AdjustmentRange{spec.lower, spec.upper}, 0,
        [this, field](double v) { write(field, v); },
        [this, field] {
            if (last_.source) write(field, last_.source->resetValue(field));
        },
        [this](bool on) { model_.setIsAdjustingSlider(on); }, this);
}

void ContentRangeMaskControls::write(Field field, double value) {
    // With no source the edit is dropped. rangeFieldMember picks the spec member, and isTerm picks
    // which model setter receives it.
    if (!last_.source) return;
    if (last_.source->isTerm()) model_.setSelectedContentRangeValue(rangeFieldMember(field), value);
    else model_.setRangeMaskValue(rangeFieldMember(field), value);
}

AdjustmentSliderRow* ContentRangeMaskControls::row(Field field) const {
    // The colour smoothness row cannot be reached here. Any value outside the listed cases falls
    // through to nullptr.
    switch (field) {
    case Field::luminanceLow: return low_;
    case Field::luminanceHigh: return high_;
    case Field::smoothness: return smoothness_;
    case Field::colorTolerance: return tolerance_;
    }
    return nullptr;
}

void ContentRangeMaskControls::apply(const ContentRangeMaskControlsSnapshot& s) {
    // applied_ makes the first call always run, even when it equals the default last_. Later calls
    // return at once when nothing changed, so widgets the user is dragging are not reset by their
    // own edits.
    if (applied_ && s == last_) return;
    applied_ = true;
    last_ = s;
    PerfLog::count("ContentRangeMaskControls.body");
    // last_ is already stored, so every handler becomes a no-op while the controls are hidden.
    if (!s.source) {
        setVisible(false);
        return;
    }
    const RangeMaskControlsSource& source = *s.source;
    const RangeMaskSpec& spec = source.spec;
    // Colour term, luminance term, otherwise the local's range refinement, each with its own
    // heading and description.
    if (source.isColorTerm()) {
        heading_->setText(maskstudio::tr("Color", "Color mask heading"));
        description_->setText(
            maskstudio::tr("Select a colour from the photo, with tolerance and softening.", "Color mask description"));
    } else if (source.isLuminanceTerm()) {
        heading_->setText(maskstudio::tr("Luminance", "Luminance mask heading"));
        description_->setText(maskstudio::tr("Select a brightness range, with a soft falloff at the edges.",
                                             "Luminance mask description"));
    } else {
        heading_->setText(maskstudio::tr("RANGE MASK", "Range mask heading"));
        description_->setText(
            maskstudio::tr("Restrict this mask to a brightness range — or a colour — of the underlying image.",
                           "Range mask description"));
    }
    // Overlay toggle: unavailable while the before view is on.
    const bool overlayOn = s.showMaskOverlay && !s.showBefore;
    maskstudio::setSymbol(overlay_, s.showMaskOverlay ? "eye.fill" : "eye",
                          overlayOn ? Theme::accent() : Theme::white(s.increasedContrast ? 0.68 : 0.45));
    overlay_->setEnabled(!s.showBefore);
    overlay_->setToolTip(s.showBefore ? QString::fromStdString(L10n::trf("Exit before/after (%@) to show the mask overlay",
                                                                         {std::string("B")},
                                                                         "Unavailable mask overlay tooltip"))
                                      : maskstudio::tr("Show where this mask lands (red overlay) — O",
                                                       "Mask overlay tooltip"));
    reset_->setToolTip(source.isTerm() ? maskstudio::tr("Reset this mask", "Content-range term reset tooltip")
                                       : maskstudio::tr("Reset the range mask", "Range mask reset tooltip"));

    luminance_->setVisible(source.showsLuminanceSliders());
    // Values are pushed even when the group is hidden, so the rows are current whenever it is
    // shown.
    low_->setValue(spec.luminanceLow);
    high_->setValue(spec.luminanceHigh);
    smoothness_->setValue(spec.smoothness);

    color_->setVisible(source.showsColorControls());
    picker_->setText(s.samplingRangeColor ? maskstudio::tr("Click a colour…", "Color range picker prompt")
                                          : maskstudio::tr("Colour Range", "Color range picker button"));
    picker_->setIcon(symbolIcon("eyedropper", s.samplingRangeColor ? Theme::accent() : Theme::label()));
    picker_->setProperty("armed", s.samplingRangeColor);
    maskstudio::setColour(picker_, s.samplingRangeColor ? Theme::accent() : Theme::label());
    // The swatch, clear button and target sliders appear together only when the source reports a
    // colour target. spec.colorTarget is dereferenced only in this branch.
    const bool target = source.showsColorTarget();
    swatch_->setVisible(target);
    clear_->setVisible(target);
    target_->setVisible(target);
    if (target) {
        const NormColor& c = *spec.colorTarget;
        // Each channel is clamped to [0, 1] before conversion. Example: r = 1.2 is shown as 1.0
        // and g = -0.1 as 0.0.
        const QColor colour = QColor::fromRgbF(float(std::clamp(c.r, 0.0, 1.0)), float(std::clamp(c.g, 0.0, 1.0)),
                                               float(std::clamp(c.b, 0.0, 1.0)));
        swatch_->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(colour.name()));
        swatch_->setProperty("colour", colour);
        tolerance_->setValue(spec.colorTolerance);
        // Only a term shows its own smoothness row, but its value is kept in step either way.
        colorSmoothness_->setVisible(source.isTerm());
        colorSmoothness_->setValue(spec.smoothness);
    }
    setVisible(true);
}

} // namespace vesk
