/*
 * Builds and drives the preset strength row. The constructor creates one card holding two hidden
 * boxes: the armed box (title, percentage, slider, caption) and the ended box (label, dash, flat
 * track, explanation). It then subscribes to the model's strength signal and pulls the first
 * state. Every change goes through apply(), which compares the new row state with the last one
 * shown and only then rewrites texts and flips visibility. Slider gestures run the other way:
 * presses and releases go to interacting(), which reports drag start and end to the model. Written
 * values go to setPresetStrength() and are then snapped back to whatever state the model left.
 */
#include "App/Presets/PresetStrengthSection.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "App/Controls/Card.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"
#include "App/Inspector/SectionBuilders.h"
#include "Editor/Models/PresetsModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Returns early when the colour is already set, so repeated accessibility notifications and
// applies do not replace the palette and trigger a repaint for nothing.
void setForeground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    if (p.color(QPalette::WindowText) == colour) return;
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

bool increasedContrast() { return AccessibilitySettings::shared().increaseContrast(); }

// The percentage and the dash use the system fixed-pitch font, so digits keep one width as the
// value changes from "9%" to "100%".
QFont monoFont(double pixels) { return inspectorFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixels); }

// The flat track that stands in for the slider once the strength can no longer change:
// a capsule 3 points high with 5.5 points above and below.
class FlatTrack final : public QWidget {
public:
    // The fixed height of 14 is the 5.5 above, the 3-point capsule and the 5.5 below that
    // paintEvent draws.
    explicit FlatTrack(QWidget* parent) : QWidget(parent) {
        setFixedHeight(14);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The capsule's alpha depends on the contrast preference, so a change of it only needs a
        // repaint.
        connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Brush alpha is 0.38 with increased contrast and 0.16 otherwise; the rounded radius of
        // 1.5 is half the 3-point height, which makes the ends fully round.
        p.setBrush(Theme::white(increasedContrast() ? 0.38 : 0.16));
        const QRectF r(0, 5.5, width(), 3);
        p.drawRoundedRect(r, 1.5, 1.5);
    }
};

} // namespace

PresetStrengthSection::PresetStrengthSection(PresetsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("presetStrengthSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new Card(this);
    outer->addWidget(card_);
    card_->contentLayout()->setSpacing(0);
    // The armed box is built first, so it sits above the ended box in the card's layout; both
    // start hidden and the refresh at the end of the constructor shows the right one.
    buildArmed();
    buildEnded();

    connect(&model_, &PresetsModel::strengthChanged, this, &PresetStrengthSection::refreshFromEditor);
    // Only the three labels drawn in the supporting tone depend on the contrast preference; the
    // title, the percentage and the dash keep their theme colours.
    connect(&AccessibilitySettings::shared(), &AccessibilitySettings::changed, this, [this] {
        const QColor supporting = chromeToneColor(ChromeTone::supportingText, increasedContrast());
        setForeground(caption_, supporting);
        setForeground(endedLabel_, supporting);
        setForeground(explanation_, supporting);
    });
    // Runs with applied_ still false, so the first apply() always paints even when the state
    // equals the default hidden one.
    refreshFromEditor();
}

PresetStrengthSection::~PresetStrengthSection() {
    // Deleting a visible section hides the slider after this object is gone.
    disconnect(slider_, nullptr, this, nullptr);
    if (dragging_) model_.setIsAdjustingSlider(false);
}

// Static, so a caller can work out what the row would show from the model alone, without building
// a widget.
PresetStrengthRowState PresetStrengthSection::rowState(const PresetsModel& model) {
    return PresetStrengthRowState::from(model.activePresetStrength(), model.strengthSessionEnded());
}

void PresetStrengthSection::refreshFromEditor() { apply(rowState(model_)); }

void PresetStrengthSection::setFullStrength() { model_.setPresetStrength(1.0); }

void PresetStrengthSection::buildArmed() {
    armed_ = new QWidget(card_);
    armed_->setObjectName(QStringLiteral("presetStrengthArmed"));
    auto* column = new QVBoxLayout(armed_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    // The title text is filled in by apply() once a session is armed; it carries the double-click
    // tooltip because a double-click on it resets the strength to full.
    title_ = sectionLabel(armed_, 11, QFont::Normal, Theme::label());
    title_->setObjectName(QStringLiteral("presetStrengthTitle"));
    title_->setToolTip(
        QString::fromStdString(L10n::tr("Double-click for the full preset", "Preset strength double-click tooltip")));
    header->addWidget(title_, 1);
    percent_ = new QLabel(armed_);
    percent_->setObjectName(QStringLiteral("presetStrengthPercent"));
    percent_->setFont(monoFont(10));
    header->addWidget(percent_);
    column->addLayout(header);

    // Range 0 to 1 with 1 as the value the slider's own reset returns to; the empty label is
    // replaced in apply() by the same title the header shows.
    slider_ = new DevelopSlider(1, 0, 1, QString(), armed_);
    // Pressed and moved both report a drag in progress; interacting() forwards only the first of
    // them to the model.
    connect(slider_, &DevelopSlider::sliderPressed, this, [this] { interacting(true); });
    connect(slider_, &DevelopSlider::sliderMoved, this, [this] { interacting(true); });
    connect(slider_, &DevelopSlider::sliderReleased, this, [this] { interacting(false); });
    connect(slider_, &DevelopSlider::valueWritten, this, [this](double v) {
        // The model call can emit strengthChanged synchronously and reach apply(), and what
        // follows may end up deleting this section; the guarded pointer is checked before touching
        // any member.
        QPointer<PresetStrengthSection> self(this);
        model_.setPresetStrength(v);
        // The service keeps the strength; a write it refused leaves the knob where it was.
        if (self && state_.kind() == PresetStrengthRowState::Kind::armed) slider_->setValue(state_.strength());
    });
    column->addWidget(slider_);

    caption_ = sectionLabel(armed_, 10, QFont::Normal,
                            chromeToneColor(ChromeTone::supportingText, increasedContrast()));
    caption_->setObjectName(QStringLiteral("presetStrengthCaption"));
    caption_->setWordWrap(true);
    // Minimum vertical policy lets the wrapped caption take as many lines as its text needs
    // instead of being clipped to one.
    caption_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(caption_);

    // Both the title and the slider reset to the full preset (strength 1) on a double-click.
    resetOnDoubleClick(title_, [this] { setFullStrength(); });
    resetOnDoubleClick(slider_, [this] { setFullStrength(); });
    card_->contentLayout()->addWidget(armed_);
    armed_->hide();
}

void PresetStrengthSection::buildEnded() {
    ended_ = new QWidget(card_);
    ended_->setObjectName(QStringLiteral("presetStrengthEnded"));
    // The same translated strings serve the visible labels and the accessible name and
    // description, so the spoken and shown texts cannot differ.
    const std::string strength = L10n::tr("Strength", "Preset strength row label");
    const std::string explanation =
        L10n::tr("Strength applies until the photo is closed — re-apply the preset to adjust",
                 "Disabled preset strength row explanation");
    // One element for assistive technologies: the label and the explanation as its value.
    ended_->setAccessibleName(QString::fromStdString(strength));
    ended_->setAccessibleDescription(QString::fromStdString(explanation));
    auto* column = new QVBoxLayout(ended_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    const QColor supporting = chromeToneColor(ChromeTone::supportingText, increasedContrast());
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    endedLabel_ = sectionLabel(ended_, 11, QFont::Normal, supporting);
    endedLabel_->setText(QString::fromStdString(strength));
    header->addWidget(endedLabel_, 1);
    dash_ = new QLabel(QStringLiteral("\u2014"), ended_);
    dash_->setFont(monoFont(10));
    // The dash keeps the value colour rather than the supporting tone, so the accessibility lambda
    // in the constructor does not touch it.
    setForeground(dash_, Theme::value());
    header->addWidget(dash_);
    column->addLayout(header);

    track_ = new FlatTrack(ended_);
    column->addWidget(track_);

    explanation_ = sectionLabel(ended_, 10, QFont::Normal, supporting);
    explanation_->setObjectName(QStringLiteral("presetStrengthExplanation"));
    explanation_->setText(QString::fromStdString(explanation));
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);
    card_->contentLayout()->addWidget(ended_);
    ended_->hide();
}

void PresetStrengthSection::interacting(bool on) {
    // Only a change of drag state reaches the model. For example, pressed then moved calls with
    // true twice and forwards once; a release without a press forwards nothing.
    if (!on && !dragging_) return;
    if (on && dragging_) return;
    dragging_ = on;
    model_.setIsAdjustingSlider(on);
}

void PresetStrengthSection::apply(const PresetStrengthRowState& state) {
    // Skips the whole body when the state matches the one shown, which keeps other rows' slider
    // drags from redrawing this one; applied_ makes sure the first call always passes.
    if (applied_ && state == state_) return;
    applied_ = true;
    state_ = state;
    // Counted after the early return, so the counter only grows when the row is actually rebuilt.
    PerfLog::count("PresetStrengthSection.body");

    using Kind = PresetStrengthRowState::Kind;
    const Kind kind = state.kind();
    // Texts are only rewritten for an armed session; the ended box's texts were fixed when it was
    // built, and a hidden row shows nothing.
    if (kind == Kind::armed) {
        const QString title = QString::fromStdString(
            L10n::trf("%@ · Strength", {state.presetName()}, "Preset strength row title (preset name + Strength)"));
        title_->setText(title);
        slider_->setLabel(title);
        percent_->setText(QString::fromStdString(PresetStrengthRowText::percentLabel(state.strength())));
        // The percentage turns accent-coloured as soon as the strength is below full. For example,
        // 0.5 shows "50%" in accent and 1.0 shows "100%" in the value colour.
        setForeground(percent_, state.strength() >= 1 ? Theme::value() : Theme::accent());
        slider_->setValue(state.strength());
        const auto caption = PresetStrengthRowText::categoricalCaption(state.categoricalDiff());
        // Without any categorical flag there is no caption, and the label is emptied and hidden so
        // it takes no room under the slider.
        caption_->setText(caption ? QString::fromStdString(*caption) : QString());
        caption_->setVisible(caption.has_value());
    }
    // isHidden() equal to the wanted visibility means the two differ, so setVisible() only runs on
    // a real change. For example, armed and already shown gives false == true, and nothing is
    // called.
    if (armed_->isHidden() == (kind == Kind::armed)) armed_->setVisible(kind == Kind::armed);
    if (ended_->isHidden() == (kind == Kind::ended)) ended_->setVisible(kind == Kind::ended);
    if (card_->isHidden() == (kind != Kind::hidden)) card_->setVisible(kind != Kind::hidden);
    // A section without a parent would become a window of its own when shown.
    if (parentWidget() && isHidden() == (kind != Kind::hidden)) setVisible(kind != Kind::hidden);
}

} // namespace vesk
