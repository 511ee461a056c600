/*
 * Builds six adjustment cards from the descriptor table and keeps each slider row and card in maps
 * keyed by name, so that apply and the lookups can find them. Most rows write through the
 * inspector model. Denoise rows go through writeDenoise instead, which picks the mask path or the
 * RAW-decode path from the last snapshot that apply saved. apply returns early when neither the
 * snapshot nor the white-balance sampling state has changed. Otherwise it pushes every value into
 * its row and updates enabled states, the visibility of the white-balance row, the picker title
 * and tint, and the denoise caption.
 */
#include "App/Inspector/GlobalSlidersSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/Inspector/InspectorButtons.h"
#include "Editor/Models/InspectorModel.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString slidersTr(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// Collects the key paths of a group's descriptors in table order, so that a card's reset can pass
// the whole group to resetAdjustments in a single call.
std::vector<AdjustmentKeyPath> keyPaths(const std::vector<AdjustmentDescriptor>& descriptors) {
    std::vector<AdjustmentKeyPath> paths;
    for (const auto& d : descriptors) paths.push_back(d.keyPath);
    return paths;
}

// isEnabledTo(parent) reads the widget's own enabled flag and ignores any disabled ancestor, so
// setEnabled runs only when that flag actually differs from the wanted one.
void setEnabledIfChanged(QWidget* w, bool enabled) {
    if (w->isEnabledTo(w->parentWidget()) != enabled) w->setEnabled(enabled);
}

// isHidden() equal to the wanted visibility means the widget is in the opposite state (for example
// hidden while visible is true), so setVisible runs only in that case.
void setSliderVisibleIfChanged(QWidget* w, bool visible) {
    if (w->isHidden() == visible) w->setVisible(visible);
}

} // namespace

GlobalSlidersSection::GlobalSlidersSection(InspectorModel& editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(11);

    // The cards in panel order, each with its group of the descriptor table.
    struct Card {
        const char* title;
        AdjustmentGroup group;
    };
    for (const Card& c : {Card{"Light", AdjustmentGroup::light}, Card{"Color", AdjustmentGroup::color},
                          Card{"Detail", AdjustmentGroup::detail}, Card{"Denoise", AdjustmentGroup::denoise},
                          Card{"Dehaze", AdjustmentGroup::dehaze}, Card{"Effects", AdjustmentGroup::effects}}) {
        const auto& rows = AdjustmentDescriptor::inGroup(c.group);
        const bool denoise = c.group == AdjustmentGroup::denoise;
        auto& e = editor_;
        // The denoise card resets through resetDenoiseGroup, which zeroes the denoise fields along
        // the mask or RAW-decode path. Every other card resets the key paths of its own group
        // through the editor.
        auto* card = addCard(c.title, denoise ? ResetAction([this] { resetDenoiseGroup(); })
                                              : ResetAction([&e, &rows] { e.resetAdjustments(keyPaths(rows)); }));
        for (const auto& d : rows) {
            addSlider(card->body(), d, denoise);
            // The white-balance row is inserted directly after the row named tint, so it sits
            // inside whichever card holds that descriptor.
            if (d.name == "tint") buildWhiteBalanceRow(card->body());
        }
        // The caption is added after all of the card's rows, so it ends the Denoise card's body.
        if (denoise) buildDenoiseCaption(card);
    }
}

// apply dereferences denoiseCaption_ on every pass, so the Denoise card must be built before apply
// runs. The text is set only by apply.
void GlobalSlidersSection::buildDenoiseCaption(AdjustmentSectionCard* card) {
    denoiseCaption_ = new QLabel(card);
    denoiseCaption_->setObjectName(QStringLiteral("denoiseCaption"));
    denoiseCaption_->setWordWrap(true);
    denoiseCaption_->setFont(inspectorFont(font(), 9));
    QPalette captionPalette = denoiseCaption_->palette();
    captionPalette.setColor(QPalette::WindowText, chromeToneColor(ChromeTone::supportingText, false));
    denoiseCaption_->setPalette(captionPalette);
    card->body()->addWidget(denoiseCaption_);
}

// The title is used three ways: translated for display, and untranslated as the object name and as
// the key that card() looks up.
AdjustmentSectionCard* GlobalSlidersSection::addCard(const char* title, ResetAction reset) {
    auto* card = new AdjustmentSectionCard(slidersTr(title, "Adjustment section title"), std::move(reset), this);
    card->setObjectName(QString::fromLatin1(title));
    layout()->addWidget(card);
    cards_.emplace(title, card);
    return card;
}

// The reset callback writes the descriptor's default value through the same write action, so
// resetting a denoise row also goes through writeDenoise. The last callback reports the start and
// end of a drag to the editor.
AdjustmentSliderRow* GlobalSlidersSection::addSlider(QVBoxLayout* layout, const AdjustmentDescriptor& d, bool denoise) {
    auto& e = editor_;
    const AdjustmentDescriptor* descriptor = &d; // the table lives as long as the program
    const double fresh = d.defaultValue();
    AdjustmentSliderRow::WriteAction write = [&e, descriptor](double v) {
        e.setAdjustmentValue(descriptor->keyPath, v);
    };
    // Denoise rows swap the router write for writeDenoise, which captures this and reads the
    // section's last snapshot.
    if (denoise) write = [this, descriptor](double v) { writeDenoise(*descriptor, v); };
    auto* row = new AdjustmentSliderRow(
        QString::fromStdString(d.localizedLabel()), d.range, fresh, write, [write, fresh] { write(fresh); },
        [&e](bool on) { e.setIsAdjustingSlider(on); }, layout->parentWidget());
    row->setObjectName(QString::fromStdString(d.name));
    layout->addWidget(row);
    rows_.emplace(d.name, row);
    return row;
}

void GlobalSlidersSection::buildWhiteBalanceRow(QVBoxLayout* layout) {
    whiteBalanceRow_ = new QWidget(layout->parentWidget());
    whiteBalanceRow_->setObjectName(QStringLiteral("whiteBalanceRow"));
    auto* row = new QHBoxLayout(whiteBalanceRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    picker_ = new InspectorButton("eyedropper", slidersTr("White Balance Picker", "White balance picker button"),
                                  whiteBalanceRow_, InspectorButton::Size::small);
    picker_->setObjectName(QStringLiteral("whiteBalancePicker"));
    picker_->setToolTip(slidersTr("Click a neutral gray or white area in the photo to set temperature and tint",
                                  "White balance picker tooltip"));
    // The picker only toggles sampling in the editor. apply reads samplingWB back and changes the
    // button's title and tint to match.
    connect(picker_, &QPushButton::clicked, this, [this] { editor_.toggleWBPicker(); });
    row->addWidget(picker_);

    asShot_ = new InspectorButton("arrow.uturn.backward", slidersTr("As Shot", "Restore camera white balance button"),
                                  whiteBalanceRow_, InspectorButton::Size::small);
    asShot_->setObjectName(QStringLiteral("asShot"));
    asShot_->setToolTip(
        slidersTr("Reset white balance to the camera's as-shot neutral", "Restore camera white balance tooltip"));
    connect(asShot_, &QPushButton::clicked, this, [this] { editor_.resetWhiteBalanceToAsShot(); });
    row->addWidget(asShot_);
    row->addStretch(1);
    layout->addWidget(whiteBalanceRow_);
}

AdjustmentSliderRow* GlobalSlidersSection::row(const std::string& name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second;
}

AdjustmentSectionCard* GlobalSlidersSection::card(const std::string& title) const {
    auto it = cards_.find(title);
    return it == cards_.end() ? nullptr : it->second;
}

// The choice rests on last_.isMaskSelected, the snapshot apply last saw, not on fresh editor
// state. With a mask selected the value goes through the router like any other slider. Otherwise
// it is written straight into the global field inside updateRecipeWithRawDenoise.
void GlobalSlidersSection::writeDenoise(const AdjustmentDescriptor& descriptor, double value) {
    if (last_.isMaskSelected) {
        editor_.setAdjustmentValue(descriptor.keyPath, value);
        return;
    }
    const AdjustmentKeyPath path = descriptor.keyPath;
    editor_.updateRecipeWithRawDenoise([path, value](EditRecipe& r) { path.field(r.global) = value; });
}

// Unlike writeDenoise, this asks the editor for the selected mask directly. Every denoise field is
// set to zero rather than to the descriptor default.
void GlobalSlidersSection::resetDenoiseGroup() {
    const auto zero = [](GlobalAdjustments& a) {
        for (const auto& d : AdjustmentDescriptor::denoise()) d.field(a) = 0;
    };
    if (const auto mask = editor_.selectedMaskID()) {
        // A mask's denoise never reaches the RAW decode.
        editor_.updateRecipe([&](EditRecipe& r) {
            // Only the local adjustment whose id matches the selected mask is zeroed.
            for (LocalAdjustment& local : r.locals)
                if (local.id == *mask) zero(local.adjustment);
        });
        return;
    }
    editor_.updateRecipeWithRawDenoise([&](EditRecipe& r) { zero(r.global); });
}

void GlobalSlidersSection::apply(const GlobalSlidersSnapshot& snapshot) {
    const bool samplingWB = editor_.samplingWB();
    // The sampling state is not part of the snapshot, so it is compared separately. Without that
    // check, toggling the picker would leave the title and tint stale.
    if (applied_ && snapshot == last_ && samplingWB == lastSamplingWB_) return;
    applied_ = true;
    last_ = snapshot;
    lastSamplingWB_ = samplingWB;
    PerfLog::count("GlobalSlidersSection.body");

    for (const auto& [name, row] : rows_) {
        // Every row was built from the descriptor table under its name, so this lookup always
        // finds an entry.
        const auto& d = AdjustmentDescriptor::byName().find(name)->second;
        row->setValue(d.field(snapshot.active));
    }
    // The radius row is greyed out whenever sharpness is zero. For example, sharpness 0 disables
    // the radius row, and 0.3 enables it.
    setEnabledIfChanged(rows_.at("sharpenRadius"), snapshot.active.sharpness != 0);
    // Denoise rows are usable for a mask on any photo, or for the whole image of a RAW photo. A
    // non-RAW whole image disables them, and the caption below explains why.
    const bool denoiseEnabled = snapshot.isMaskSelected || snapshot.isRaw;
    for (const auto& d : AdjustmentDescriptor::denoise()) setEnabledIfChanged(rows_.at(d.name), denoiseEnabled);

    // A mask has no white balance, so the picker row is hidden while a mask is selected.
    setSliderVisibleIfChanged(whiteBalanceRow_, !snapshot.isMaskSelected);
    setEnabledIfChanged(asShot_, !snapshot.isWhiteBalanceAsShot);
    // picker_ is always created as an InspectorButton in buildWhiteBalanceRow, which makes this
    // cast valid.
    static_cast<InspectorButton*>(picker_)->setTitle(
        samplingWB ? slidersTr("Click a neutral point\u2026", "White balance picker prompt")
                   : slidersTr("White Balance Picker", "White balance picker button"));
    static_cast<InspectorButton*>(picker_)->setTinted(samplingWB);

    const QString caption =
        snapshot.isMaskSelected
            ? slidersTr("Denoising within the selected mask only; raise Detail to keep its texture.",
                        "Masked denoise description")
        : snapshot.isRaw
            ? slidersTr(
                  "Best judged at 1:1 (loupe): the strongest noise reduction shows there and on export, only hinted "
                  "in the fit view. Luminance auto-pairs a capture sharpen so fur/feather stays crisp; raise Detail "
                  "for more fine texture.",
                  "Global denoise description")
            : slidersTr("Only available for RAW images", "RAW-only control status");
    // setText runs only when the text differs, avoiding a relayout of the word-wrapped label on
    // every apply.
    if (denoiseCaption_->text() != caption) denoiseCaption_->setText(caption);
}

} // namespace vesk
