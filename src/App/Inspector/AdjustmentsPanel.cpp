/*
 * Builds the develop inspector's column once and refreshes it from the inspector model. The
 * constructor lays out fixed rows and seven slot holders, then fills tone curve, colour grading,
 * lens, LUT and enhance through setSection, leaving preset strength and crop empty and hidden.
 * refresh reads the model once per shownChanged signal, hands each section a snapshot, and shows
 * or hides rows and slots by mask mode. The destructor disconnects before deleting the content, so
 * no refresh runs while the column is torn down.
 */
#include "App/Inspector/AdjustmentsPanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "App/Controls/Card.h"
#include "App/Design/Chrome.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/AutoToneButton.h"
#include "Editor/Models/DevelopModel.h"
#include "App/Inspector/ColorGradingSection.h"
#include "App/Inspector/GlobalSlidersSection.h"
#include "App/Inspector/HSLSection.h"
#include "App/Inspector/EnhanceSection.h"
#include "App/Inspector/LUTSection.h"
#include "App/Inspector/LensSection.h"
#include "App/Inspector/MasksLauncher.h"
#include "App/Inspector/SectionBuilders.h"
#include "App/Inspector/ToneCurveSection.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

void setVisibleIfChanged(QWidget* w, bool visible) {
    // isHidden equal to the wanted visibility means the state differs, so setVisible runs only on
    // a real change; a hidden widget with visible true gets setVisible(true), a shown one gets
    // nothing.
    if (w->isHidden() == visible) w->setVisible(visible);
}

// Slots whose sections draw no card of their own get one from the panel.
bool slotHasPanelCard(InspectorSlot slot) {
    // These three sections get a Card wrapped around them in setSection.
    return slot == InspectorSlot::toneCurve || slot == InspectorSlot::crop || slot == InspectorSlot::lut;
}

// Slots shown only while the whole image is edited.
bool slotIsGlobalOnly(InspectorSlot slot) {
    // Only tone curve and colour grading stay during mask editing; preset strength, crop, lens,
    // LUT and enhance hide.
    return slot != InspectorSlot::toneCurve && slot != InspectorSlot::colorGrading;
}

// In InspectorSlot order, so a slot's integer value indexes slots_ directly.
constexpr std::array<InspectorSlot, 7> allSlots = {
    InspectorSlot::presetStrength, InspectorSlot::toneCurve, InspectorSlot::colorGrading, InspectorSlot::crop,
    InspectorSlot::lens,           InspectorSlot::lut,       InspectorSlot::enhance};

} // namespace

AdjustmentsPanel::AdjustmentsPanel(InspectorModel& inspector, DevelopModel& develop, QWidget* parent)
    : QWidget(parent), inspector_(inspector), develop_(develop) {
    setPalette(darkChromePalette(palette()));
    setObjectName(QStringLiteral("AdjustmentsPanel"));

    // The banner, hairline and scroll view are enabled and disabled together.
    const InspectorPanelFrame frame = buildInspectorPanelFrame(
        this, inspector_, QStringLiteral("inspectorScroll"), QStringLiteral("inspectorColumn"), 11);
    content_ = frame.content;
    banner_ = frame.banner;
    scroll_ = frame.scroll;
    QWidget* columnWidget = frame.columnWidget;
    QVBoxLayout* column = frame.column;

    const auto addSlot = [&](InspectorSlot slot) {
        auto* holder = new QWidget(columnWidget);
        holder->setObjectName(QStringLiteral("slot%1").arg(int(slot)));
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        holder->hide(); // empty places take no room and add no spacing
        column->addWidget(holder);
        // slots_ is indexed by the slot's enum value, as slotContainer reads it.
        slots_[static_cast<std::size_t>(slot)] = holder;
    };

    // 1. Preset strength; 2. the auto row.
    addSlot(InspectorSlot::presetStrength);
    autoRow_ = new QWidget(columnWidget);
    autoRow_->setObjectName(QStringLiteral("autoRow"));
    auto* autoLayout = new QHBoxLayout(autoRow_);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    autoTone_ = new AutoToneButton(inspector_, autoRow_);
    autoLevels_ = new AutoLevelsButton(inspector_, autoRow_);
    autoLayout->addWidget(autoTone_);
    autoLayout->addWidget(autoLevels_);
    autoLayout->addStretch(1);
    column->addWidget(autoRow_);

    // 3. Sharpen Object; 4. the global sliders; 5. HSL.
    buildSharpenObject(column);
    global_ = new GlobalSlidersSection(inspector_, columnWidget);
    column->addWidget(global_);
    auto* hslCard = new Card(columnWidget);
    hslCard->setObjectName(QStringLiteral("hslCard"));
    hsl_ = new HSLSection(inspector_, hslCard);
    hslCard->contentLayout()->addWidget(hsl_);
    hslCard_ = hslCard;
    column->addWidget(hslCard);

    // 6 to 11: the places of the later sections.
    for (auto slot : allSlots)
        if (slot != InspectorSlot::presetStrength) addSlot(slot);

    // 12. The masks launcher.
    auto* launcherCard = new Card(columnWidget);
    launcherCard->setObjectName(QStringLiteral("masksLauncherCard"));
    launcher_ = new MasksLauncher(inspector_, launcherCard);
    launcherCard->contentLayout()->addWidget(launcher_);
    launcherCard_ = launcherCard;
    column->addWidget(launcherCard);
    column->addStretch(1);
    scroll_->setWidget(columnWidget);

    // Everything the panel shows comes from these.
    connect(&inspector_, &InspectorModel::shownChanged, this, [this] { refresh(); });

    // The drawn sections: tone curve, colour grading, lens and LUT.
    toneCurve_ = new ToneCurveSection(inspector_, inspector_.curveBackdrop(), inspector_.renderOutput());
    colorGrading_ = new ColorGradingSection(inspector_);
    lens_ = new LensSection(develop_);
    lut_ = new LUTSection(develop_);
    setSection(InspectorSlot::toneCurve, toneCurve_);
    setSection(InspectorSlot::colorGrading, colorGrading_);
    setSection(InspectorSlot::lens, lens_);
    setSection(InspectorSlot::lut, lut_);
    enhance_ = new EnhanceSection(develop_, inspector_.mainQueue());
    setSection(InspectorSlot::enhance, enhance_);
    refresh();
}

AdjustmentsPanel::~AdjustmentsPanel() {
    // Stops shownChanged from calling refresh while the children below are being destroyed.
    disconnect(&inspector_, nullptr, this, nullptr);
    // The sections go first, while the panel is whole: a row that is destroyed mid-drag
    // still tells the editor that the drag ended, and what that changes must not
    // refresh a panel half torn down.
    delete content_;
    content_ = nullptr;
}

void AdjustmentsPanel::buildSharpenObject(QVBoxLayout* column) {
    sharpenCard_ = new AdjustmentSectionCard(
        QString::fromStdString(L10n::tr("Sharpen Object", "Selective sharpening control")), {}, column->parentWidget());
    sharpenCard_->setObjectName(QStringLiteral("sharpenObject"));
    InspectorModel& e = inspector_;
    sharpenRow_ = new AdjustmentSliderRow(
        QString::fromStdString(L10n::tr("Sharpening", "Selective sharpening amount")), AdjustmentRange{0, 1}, 0,
        [this](double v) { writeSharpenObject(v); },
        [&e] {
            // Back to the strength a new sharpen-object mask starts with, not to 0.
            if (e.isMaskSelected()) e.setSharpenObjectIntensity(0.55);
        },
        [&e](bool on) { e.setIsAdjustingSlider(on); }, sharpenCard_);
    sharpenRow_->setObjectName(QStringLiteral("sharpenObjectIntensity"));
    sharpenCard_->body()->addWidget(sharpenRow_);
    sharpenCard_->hide();
    column->addWidget(sharpenCard_);
}

void AdjustmentsPanel::writeSharpenObject(double value) {
    // 1.4 becomes 1.0, -0.2 becomes 0.0, 0.3 stays.
    const double v = value > 0 ? (value > 1 ? 1.0 : value) : 0.0; // NaN becomes 0
    if (inspector_.isMaskSelected()) inspector_.setSharpenObjectIntensity(v);
}

void AdjustmentsPanel::setSection(InspectorSlot slot, QWidget* section) {
    QWidget* holder = slotContainer(slot);
    QWidget* child = section;
    if (slotHasPanelCard(slot)) {
        auto* card = new Card(holder);
        section->setParent(card);
        card->contentLayout()->addWidget(section);
        child = card;
    } else {
        section->setParent(holder);
    }
    holder->layout()->addWidget(child);
    // refresh never shows a holder without this mark, which is why empty slots stay hidden.
    holder->setProperty("filled", true);
    // Applies the mode's visibility to the new section at once.
    refresh();
}

void AdjustmentsPanel::refresh() {
    PerfLog::count("AdjustmentsPanel.body");
    // How long one update of the inspector takes on the main thread, per observed change.
    const bool timed = PerfLog::enabled();
    const PerfLog::TimePoint start = timed ? PerfLog::now() : PerfLog::TimePoint{};
    const InspectorModel& e = inspector_;
    const EditRecipe& recipe = e.recipe();
    const bool hasPhoto = e.hasPhoto();
    const bool mask = e.isMaskSelected();
    const bool raw = hasPhoto && e.isRaw();
    const std::optional<std::string> label = e.selectedMaskLabel();

    // With no photo the content is disabled, not hidden.
    if (content_->isEnabled() != hasPhoto) content_->setEnabled(hasPhoto);

    banner_->apply(TargetBannerSnapshot{label});

    setVisibleIfChanged(autoRow_, !mask);
    // Sharpen Object shows only for a selected mask that is a subject mask.
    const bool sharpen = mask && e.selectedMaskIsSubject();
    setVisibleIfChanged(sharpenCard_, sharpen);
    // The row's value is pushed only while it is shown.
    if (sharpen) sharpenRow_->setValue(e.sharpenObjectIntensity());

    const GlobalAdjustments& active = e.activeAdjustments();
    global_->apply(GlobalSlidersSnapshot{active, mask, e.isWhiteBalanceAsShot(), raw});
    hsl_->apply(HSLSnapshot{active.hsl});
    // The null checks matter during construction: setSection refreshes before later sections such
    // as enhance_ exist.
    if (toneCurve_) toneCurve_->apply(ToneCurveSnapshot{&e.curveBackdrop(), &e.renderOutput()});
    if (colorGrading_) colorGrading_->apply(ColorGradingSnapshot{active.colorGrading});
    // Lens, LUT and enhance read the recipe's global values and are hidden in mask mode, so they
    // are not updated then; the first refresh after leaving mask mode brings them up to date.
    if (lens_ && !mask) lens_->apply(LensSnapshot{recipe.lens, recipe.rawParams.lensCorrectionAuto, raw});
    if (lut_ && !mask) lut_->apply(LUTSnapshot{recipe.lut});
    if (enhance_ && !mask)
        enhance_->apply(EnhanceSnapshot{recipe.upscale, recipe.deblur, e.enhanceProcessingReport(),
                                        e.upscaleOutputLabel(), recipe.global.denoiseLuminance, raw});

    for (auto slot : allSlots) {
        QWidget* holder = slotContainer(slot);
        const bool filled = holder->property("filled").toBool();
        // Lens while a mask is selected: filled but global-only, so hidden; crop is never filled,
        // so always hidden.
        setVisibleIfChanged(holder, filled && !(mask && slotIsGlobalOnly(slot)));
    }

    launcher_->apply(
        MasksLauncherSnapshot{static_cast<std::int64_t>(recipe.locals.size()), e.maskStripCollapsed(), label});
    // The duration from start is logged only when timing was on at the top.
    if (timed) PerfLog::timing("AdjustmentsPanel.refresh", PerfLog::msSince(start));
}

} // namespace vesk
