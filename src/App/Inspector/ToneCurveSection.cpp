/*
 * Builds the tone-curve card from the top down: a heading row with a reset button, a four-segment
 * channel picker, the curve canvas and a wrapped line of instructions. The picker and the canvas
 * share the section's one CurveChannelSelection. A click on a segment writes the channel into it,
 * and its channelChanged signal checks the matching segment, so a channel set elsewhere is shown
 * too. apply does work only when the two model identities change, and the reset writes all four
 * channels in a single mutation of the active adjustments.
 */
#include "App/Inspector/ToneCurveSection.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "Editor/Models/InspectorModel.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QLabel* supportingLabel(QWidget* parent, double pixels, QFont::Weight weight) {
    return sectionLabel(parent, pixels, weight, chromeToneColor(ChromeTone::supportingText, false));
}

// A segmented control drawn from joined tool buttons: the checked one filled.
const char* segmentStyle = "QToolButton { color: rgba(255,255,255,0.75); background: rgba(255,255,255,0.06);"
                           " border: 1px solid rgba(255,255,255,0.12); padding: 2px 0px; font-size: 11px; }"
                           "QToolButton:checked { color: white; background: rgba(255,255,255,0.22); }";

} // namespace

ToneCurveSection::ToneCurveSection(InspectorModel& editor, CurveBackdropModel& backdrop,
                                   RenderOutputModel& renderOutput, QWidget* parent)
    : QWidget(parent), inspector_(editor), selection_(editor) {
    setObjectName(QStringLiteral("toneCurveSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* heading = supportingLabel(this, 10, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("toneCurveHeading"));
    heading->setText(QString::fromStdString(L10n::tr("TONE CURVE", "Tone curve heading")));
    header->addWidget(heading, 0, Qt::AlignVCenter);
    header->addStretch(1);
    reset_ = new QToolButton(this);
    reset_->setObjectName(QStringLiteral("toneCurveReset"));
    reset_->setAutoRaise(true);
    reset_->setIcon(symbolIcon("arrow.counterclockwise", chromeToneColor(ChromeTone::icon, false)));
    reset_->setIconSize(QSize(12, 12));
    reset_->setFixedSize(20, 18);
    const QString resetTip = QString::fromStdString(L10n::tr("Reset all tone curves", "Tone curve reset tooltip"));
    // The tooltip text also serves as the accessible name, so screen readers announce the same
    // words.
    reset_->setToolTip(resetTip);
    reset_->setAccessibleName(resetTip);
    connect(reset_, &QToolButton::clicked, this, [this] { resetAllCurves(); });
    header->addWidget(reset_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("curveChannelPicker"));
    picker->setAccessibleName(QString::fromStdString(L10n::tr("Channel", "Tone curve channel picker")));
    picker->setStyleSheet(QString::fromLatin1(segmentStyle));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // An exclusive group means that checking one segment unchecks the previously checked one, so
    // exactly one segment shows as selected.
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // The texts are indexed by the channel's numeric value, so their order must follow the channel
    // numbering used by allChannels.
    const std::array<const char*, 4> texts{"RGB", "R", "G", "B"}; // not translated
    for (auto channel : ToneCurveAdjustments::allChannels) {
        // The same index serves as the label index, the button's group id and its slot in
        // buttons_, and channelButton reads it back the same way.
        const auto i = static_cast<std::size_t>(channel);
        auto* b = new QToolButton(picker);
        b->setText(QString::fromLatin1(texts[i]));
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_->addButton(b, int(i));
        segments->addWidget(b);
        buttons_[i] = b;
        // Only a click on another segment writes; clicking the selected one writes nothing.
        connect(b, &QToolButton::clicked, this, [this, channel] { selection_.setChannel(channel); });
    }
    stack->addWidget(picker);

    // The canvas gets the same selection_ as the picker, so both follow one channel.
    editor_ = new ToneCurveEditor(editor, selection_, backdrop, renderOutput, this);
    stack->addWidget(editor_);

    instructions_ = supportingLabel(this, 9, QFont::Normal);
    instructions_->setObjectName(QStringLiteral("toneCurveInstructions"));
    instructions_->setWordWrap(true);
    instructions_->setText(QString::fromStdString(L10n::tr(
        "Click to add a point · drag to move · right-click to remove", "Tone curve interaction instructions")));
    stack->addWidget(instructions_);

    // The signal is connected before the first showChannel, and that first call checks the segment
    // for whatever channel the selection already holds (master by default).
    connect(&selection_, &CurveChannelSelection::channelChanged, this, [this] { showChannel(); });
    showChannel();
}

void ToneCurveSection::showChannel() {
    // setChecked does not emit clicked, so checking a segment here never loops back into
    // setChannel.
    QToolButton* b = buttons_[static_cast<std::size_t>(selection_.channel())];
    if (!b->isChecked()) b->setChecked(true);
}

void ToneCurveSection::apply(const ToneCurveSnapshot& snapshot) {
    // applied_ forces the first call through. Without it, a first snapshot with both pointers null
    // would equal the default last_ and would be skipped.
    if (applied_ && snapshot == last_) return;
    applied_ = true;
    last_ = snapshot;
    PerfLog::count("ToneCurveSection.body");
    showChannel();
    // Only a repaint is needed, because the canvas reads the curve and the backdrop itself when it
    // paints.
    editor_->update();
}

void ToneCurveSection::resetAllCurves() {
    // All four channels are reset inside one mutateActiveAdjustments call, so the reset is a
    // single edit, and each channel becomes a default-constructed ToneCurveChannel.
    inspector_.mutateActiveAdjustments([](GlobalAdjustments& a) {
        for (auto channel : ToneCurveAdjustments::allChannels) a.toneCurve[channel] = ToneCurveChannel();
    });
}

} // namespace vesk
